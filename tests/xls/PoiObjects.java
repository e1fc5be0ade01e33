// Makes an Excel 97 workbook of drawing objects with Apache POI's HSSF and lists what POI reads
// back from it, for the tests to compare with `xlsdump --objects`. The sheet "Drawn" holds a
// note at A1 and 80 more at L22:L101 ("remark 1" ...), an arrow (an arrow head at its end), a plain line, and a group of a rectangle, a
// text box "inside" and an ellipse (HSSF 4.0 writes a group inside a group without its
// members). The listing has one line per shape
// as POI reads the file, members of a group indented by two spaces:
//   <OBJ type> <OBJ id>
// Run with the source launcher: java -cp <poi and its libraries> PoiObjects.java FILE
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.lang.reflect.Method;
import java.util.List;
import org.apache.poi.ddf.EscherProperties;
import org.apache.poi.ddf.EscherProperty;
import org.apache.poi.ddf.EscherSimpleProperty;
import org.apache.poi.hssf.record.CommonObjectDataSubRecord;
import org.apache.poi.hssf.record.ObjRecord;
import org.apache.poi.hssf.record.SubRecord;
import org.apache.poi.hssf.usermodel.HSSFChildAnchor;
import org.apache.poi.hssf.usermodel.HSSFClientAnchor;
import org.apache.poi.hssf.usermodel.HSSFComment;
import org.apache.poi.hssf.usermodel.HSSFPatriarch;
import org.apache.poi.hssf.usermodel.HSSFRichTextString;
import org.apache.poi.hssf.usermodel.HSSFShape;
import org.apache.poi.hssf.usermodel.HSSFShapeGroup;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFSimpleShape;
import org.apache.poi.hssf.usermodel.HSSFTextbox;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;

public class PoiObjects {
    static void make(String file) throws Exception {
        try (HSSFWorkbook wb = new HSSFWorkbook()) {
            HSSFSheet sheet = wb.createSheet("Drawn");
            HSSFPatriarch p = sheet.createDrawingPatriarch();
            HSSFComment note = p.createCellComment(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, 0, (short) 3, 3));
            note.setString(new HSSFRichTextString("remark"));
            note.setAuthor("Ann");
            sheet.createRow(0).createCell(0).setCellComment(note);
            // Notes enough for the drawing to pass 8224 bytes: HSSF goes on in CONTINUE records.
            for (int i = 1; i <= 80; ++i) {
                HSSFComment more = p.createCellComment(new HSSFClientAnchor(0, 0, 0, 0, (short) 12, 20 + i, (short) 14, 23 + i));
                more.setString(new HSSFRichTextString("remark " + i));
                sheet.createRow(20 + i).createCell(11).setCellComment(more);
            }
            HSSFSimpleShape arrow = p.createSimpleShape(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, 5, (short) 3, 7));
            arrow.setShapeType(HSSFSimpleShape.OBJECT_TYPE_LINE);
            // The arrow head: HSSF has no setter for it, so the property goes in as it is stored.
            Method set = HSSFShape.class.getDeclaredMethod("setPropertyValue", EscherProperty.class);
            set.setAccessible(true);
            set.invoke(arrow, new EscherSimpleProperty(EscherProperties.LINESTYLE__LINEENDARROWHEAD, 1));
            HSSFSimpleShape line = p.createSimpleShape(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, 8, (short) 3, 10));
            line.setShapeType(HSSFSimpleShape.OBJECT_TYPE_LINE);
            HSSFShapeGroup group = p.createGroup(new HSSFClientAnchor(0, 0, 0, 0, (short) 5, 1, (short) 9, 12));
            group.setCoordinates(0, 0, 1000, 1000);
            HSSFSimpleShape rect = group.createShape(new HSSFChildAnchor(0, 0, 400, 300));
            rect.setShapeType(HSSFSimpleShape.OBJECT_TYPE_RECTANGLE);
            HSSFTextbox text = group.createTextbox(new HSSFChildAnchor(0, 400, 400, 700));
            text.setString(new HSSFRichTextString("inside"));
            HSSFSimpleShape oval = group.createShape(new HSSFChildAnchor(500, 500, 1000, 1000));
            oval.setShapeType(HSSFSimpleShape.OBJECT_TYPE_OVAL);
            try (FileOutputStream out = new FileOutputStream(file)) {
                wb.write(out);
            }
        }
    }

    static void list(List<HSSFShape> shapes, String indent) throws Exception {
        Method m = HSSFShape.class.getDeclaredMethod("getObjRecord");
        m.setAccessible(true);
        for (HSSFShape s : shapes) {
            ObjRecord obj = (ObjRecord) m.invoke(s);
            for (SubRecord r : obj.getSubRecords())
                if (r instanceof CommonObjectDataSubRecord) {
                    CommonObjectDataSubRecord c = (CommonObjectDataSubRecord) r;
                    System.out.println(indent + c.getObjectType() + " " + c.getObjectId());
                }
            if (s instanceof HSSFShapeGroup)
                list(((HSSFShapeGroup) s).getChildren(), indent + "  ");
        }
    }

    public static void main(String[] args) throws Exception {
        make(args[0]);
        try (FileInputStream in = new FileInputStream(args[0]);
             HSSFWorkbook wb = new HSSFWorkbook(in)) {
            list(wb.getSheetAt(0).getDrawingPatriarch().getChildren(), "");
        }
    }
}
