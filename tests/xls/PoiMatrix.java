// Writes the conversion matrix's workbooks with Apache POI's HSSF writer (Excel 97), one file
// per feature into the folder given: poi-<feature>.xls. The features and their cells are the
// matrix's own (conversion_matrix.py): sheet "S", the same values, formulas, areas and sheet
// settings. With files after the folder, it reads each (LibreOffice's) with HSSF and writes it
// again into the folder as poi-<its name>.
// Run with the source launcher: java -cp <poi and its libraries> PoiMatrix.java FOLDER [FILE...]
import java.io.File;
import java.io.FileInputStream;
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
import org.apache.poi.hssf.usermodel.HSSFPalette;
import org.apache.poi.ss.usermodel.FillPatternType;
import org.apache.poi.ss.usermodel.Sheet;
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
        for (int i = 1; i < args.length; ++i) {
            File in = new File(args[i]);
            try (FileInputStream source = new FileInputStream(in);
                 HSSFWorkbook wb = new HSSFWorkbook(source);
                 FileOutputStream out = new FileOutputStream(args[0] + "/poi-" + in.getName())) {
                wb.write(out);
            }
        }
        if (args.length > 1)
            return;
        String[] features = {"values", "formulas", "dates", "dates1904", "unicode", "merged",
                             "breaks", "protect", "fill", "wide", "margins"};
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
            default:
                row(s, 0).createCell(0).setCellValue(1.0);
                break;
            }
            switch (f) {
            case "breaks":  // before rows 21 and 41
                s.setRowBreak(19);
                s.setRowBreak(39);
                break;
            case "protect":
                s.protectSheet("");
                break;
            case "fill": {
                HSSFPalette palette = wb.getCustomPalette();
                palette.setColorAtIndex((short) 0x21, (byte) 0x00, (byte) 0xB0, (byte) 0x50);
                HSSFCellStyle style = wb.createCellStyle();
                style.setFillForegroundColor((short) 0x21);
                style.setFillPattern(FillPatternType.SOLID_FOREGROUND);
                row(s, 0).getCell(0).setCellStyle(style);
                break;
            }
            case "wide":
                s.setColumnWidth(0, 255 * 256);
                break;
            case "margins":
                s.setMargin(Sheet.LeftMargin, 0.5);
                s.getPrintSetup().setLandscape(true);
                break;
            }
            try (FileOutputStream out = new FileOutputStream(args[0] + "/poi-" + f + ".xls")) {
                wb.write(out);
            }
        }
    }
}
