// Lists what Apache POI's HSSF reader finds in the drawings of Excel 97 workbooks, one line
// per item, for the tests to compare with what the library reads:
//   file <path>
//   sheet <name>
//   shape <object type> <col1>,<row1>,<col2>,<row2>   (a cell-anchored top-level shape)
//     child <object type>                              (a shape of a group, indented)
//   chart <type>
//     series <values range> <categories range>
// Run with the source launcher: java -cp <poi and its libraries> PoiDrawings.java FILE...
import java.io.FileInputStream;
import java.lang.reflect.Method;
import java.util.List;
import org.apache.poi.hssf.record.CommonObjectDataSubRecord;
import org.apache.poi.hssf.record.ObjRecord;
import org.apache.poi.hssf.record.SubRecord;
import org.apache.poi.hssf.usermodel.HSSFChart;
import org.apache.poi.hssf.usermodel.HSSFClientAnchor;
import org.apache.poi.hssf.usermodel.HSSFPatriarch;
import org.apache.poi.hssf.usermodel.HSSFShape;
import org.apache.poi.hssf.usermodel.HSSFShapeGroup;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.ss.util.CellRangeAddress;
import org.apache.poi.ss.util.CellRangeAddressBase;

public class PoiDrawings {
    // The object type of the shape's OBJ record (-1 without one).
    static int objectType(HSSFShape shape) throws ReflectiveOperationException {
        Method m = HSSFShape.class.getDeclaredMethod("getObjRecord");
        m.setAccessible(true);
        ObjRecord obj = (ObjRecord) m.invoke(shape);
        if (obj != null)
            for (SubRecord r : obj.getSubRecords())
                if (r instanceof CommonObjectDataSubRecord)
                    return ((CommonObjectDataSubRecord) r).getObjectType();
        return -1;
    }

    static String range(CellRangeAddressBase r) {
        if (r == null)
            return "-";
        return new CellRangeAddress(r.getFirstRow(), r.getLastRow(), r.getFirstColumn(),
                                    r.getLastColumn()).formatAsString();
    }

    static void shapes(List<HSSFShape> list, String indent) throws ReflectiveOperationException {
        for (HSSFShape s : list) {
            if (indent.isEmpty() && s.getAnchor() instanceof HSSFClientAnchor) {
                HSSFClientAnchor a = (HSSFClientAnchor) s.getAnchor();
                System.out.println("shape " + objectType(s) + " " + a.getCol1() + "," + a.getRow1()
                                   + "," + a.getCol2() + "," + a.getRow2());
            } else {
                System.out.println(indent + "child " + objectType(s));
            }
            if (s instanceof HSSFShapeGroup)
                shapes(((HSSFShapeGroup) s).getChildren(), indent + "  ");
        }
    }

    public static void main(String[] args) throws Exception {
        for (String file : args) {
            System.out.println("file " + file);
            try (FileInputStream in = new FileInputStream(file);
                 HSSFWorkbook wb = new HSSFWorkbook(in)) {
                for (int i = 0; i < wb.getNumberOfSheets(); ++i) {
                    HSSFSheet sheet = wb.getSheetAt(i);
                    System.out.println("sheet " + sheet.getSheetName());
                    HSSFPatriarch p = sheet.getDrawingPatriarch();
                    if (p != null)
                        shapes(p.getChildren(), "");
                    for (HSSFChart c : HSSFChart.getSheetCharts(sheet)) {
                        System.out.println("chart " + c.getType());
                        for (HSSFChart.HSSFSeries s : c.getSeries())
                            System.out.println("  series " + range(s.getValuesCellRange()) + " "
                                               + range(s.getCategoryLabelsCellRange()));
                    }
                }
            } catch (Exception e) {
                System.out.println("error " + e);
            }
        }
    }
}
