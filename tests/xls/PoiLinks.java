// Lists what Apache POI's HSSF reads of the first column of the first sheet of Excel 97 files:
// one line per cell, "<file> <row> <formula> | <cached value>" (the value a formula keeps; a
// text as it is, a number as Java prints a double).
// Run with the source launcher: java -cp <poi and its libraries> PoiLinks.java FILE...
import java.io.FileInputStream;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;

public class PoiLinks {
    public static void main(String[] args) throws Exception {
        for (String file : args) {
            try (FileInputStream in = new FileInputStream(file); HSSFWorkbook wb = new HSSFWorkbook(in)) {
                Sheet s = wb.getSheetAt(0);
                for (Row row : s) {
                    Cell c = row.getCell(0);
                    if (c == null)
                        continue;
                    String formula = "";
                    CellType type = c.getCellType();
                    if (type == CellType.FORMULA) {
                        formula = c.getCellFormula();
                        type = c.getCachedFormulaResultType();
                    }
                    String value = type == CellType.NUMERIC ? Double.toString(c.getNumericCellValue())
                                 : type == CellType.STRING ? c.getStringCellValue()
                                 : type.toString();
                    System.out.println(file.substring(file.lastIndexOf('/') + 1) + " " + row.getRowNum() + " " + formula + " | " + value);
                }
            }
        }
    }
}
