// Writes the conversion matrix's workbooks with Apache POI's HSSF writer (Excel 97), one file
// per feature into the folder given: poi-<feature>.xls. The features and their cells are the
// matrix's own (conversion_matrix.py): sheet "S", the same values, formulas and areas.
// Run with the source launcher: java -cp <poi and its libraries> PoiMatrix.java FOLDER
import java.io.FileOutputStream;
import java.util.Calendar;
import java.util.GregorianCalendar;
import org.apache.poi.hssf.model.InternalWorkbook;
import org.apache.poi.hssf.record.DateWindow1904Record;
import org.apache.poi.hssf.usermodel.HSSFCellStyle;
import org.apache.poi.hssf.usermodel.HSSFRow;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.hssf.usermodel.HSSFFormulaEvaluator;
import org.apache.poi.ss.util.CellRangeAddress;

public class PoiMatrix {
    static HSSFRow row(HSSFSheet s, int r) {
        HSSFRow x = s.getRow(r);
        return x != null ? x : s.createRow(r);
    }

    // The 1904 date system: HSSF writes the flag of the workbook's record, and takes the dates
    // it is given in it once the workbook knows (a field it sets only when it reads a file).
    static void set1904(HSSFWorkbook wb) throws ReflectiveOperationException {
        InternalWorkbook internal = wb.getInternalWorkbook();
        ((DateWindow1904Record) internal.findFirstRecordBySid(DateWindow1904Record.sid)).setWindowing((short) 1);
        java.lang.reflect.Field f = InternalWorkbook.class.getDeclaredField("uses1904datewindowing");
        f.setAccessible(true);
        f.setBoolean(internal, true);
    }

    public static void main(String[] args) throws Exception {
        String[] features = {"values", "formulas", "dates", "dates1904", "unicode", "merged"};
        for (String f : features) {
            HSSFWorkbook wb = new HSSFWorkbook();
            HSSFSheet s = wb.createSheet("S");
            switch (f) {
            case "values":
                row(s, 0).createCell(0).setCellValue(1.5);
                row(s, 0).createCell(1).setCellValue("text");
                row(s, 1).createCell(0).setCellValue(-7.0);
                row(s, 1).createCell(1).setCellValue(true);
                row(s, 2).createCell(0).setCellValue(1e-300);
                break;
            case "formulas":
                row(s, 0).createCell(0).setCellValue(2.0);
                row(s, 1).createCell(0).setCellFormula("A1+3");
                row(s, 2).createCell(0).setCellFormula("A2*2");
                row(s, 3).createCell(0).setCellFormula("\"n\"&A1");
                HSSFFormulaEvaluator.evaluateAllFormulaCells(wb);
                break;
            case "dates":
            case "dates1904": {
                if (f.equals("dates1904"))
                    set1904(wb);
                HSSFCellStyle style = wb.createCellStyle();
                style.setDataFormat(wb.createDataFormat().getFormat("yyyy-mm-dd hh:mm"));
                Calendar c = new GregorianCalendar(2024, Calendar.FEBRUARY, 29, 12, 0);
                row(s, 0).createCell(0).setCellValue(c.getTime());
                row(s, 0).getCell(0).setCellStyle(style);
                break;
            }
            case "unicode":
                row(s, 0).createCell(0).setCellValue("\u70e7\u5f55\u5668");
                row(s, 1).createCell(0).setCellValue("\u00dcn\u00efc\u00f6d\u00e9");
                break;
            case "merged":
                row(s, 0).createCell(0).setCellValue("wide");
                s.addMergedRegion(new CellRangeAddress(0, 0, 0, 2));
                break;
            }
            try (FileOutputStream out = new FileOutputStream(args[0] + "/poi-" + f + ".xls")) {
                wb.write(out);
            }
        }
    }
}
