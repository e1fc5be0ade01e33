// Writes the conversion matrix's workbooks with SheetJS, one file per output format and
// feature into the folder given: sheetjs-<format>-<feature>.<xlsx|xls>. The features and their
// cells are the matrix's own (conversion_matrix.py): sheet "S", the same values, formulas and
// areas, dates as serials of the workbook's date system with a date format.
// usage: node sheetjs_matrix.js NODE_MODULES FOLDER
const path = require("path");
const XLSX = require(path.join(process.argv[2], "xlsx"));
const out = process.argv[3];

const SERIAL_1900 = 45351.5;
const date = (v) => ({t: "n", v, z: "yyyy-mm-dd hh:mm"});
const features = {
  values: {A1: {t: "n", v: 1.5}, B1: {t: "s", v: "text"}, A2: {t: "n", v: -7}, B2: {t: "b", v: true}, A3: {t: "n", v: 1e-300}},
  formulas: {A1: {t: "n", v: 2}, A2: {t: "n", v: 5, f: "A1+3"}, A3: {t: "n", v: 10, f: "A2*2"}, A4: {t: "s", v: "n2", f: "\"n\"&A1"}},
  dates: {A1: date(SERIAL_1900)},
  dates1904: {A1: date(SERIAL_1900 - 1462)},
  unicode: {A1: {t: "s", v: "烧录器"}, A2: {t: "s", v: "Ünïcödé"}},
  merged: {A1: {t: "s", v: "wide"}},
};
const formats = {xlsx: "xlsx", biff8: "xls", biff5: "xls", biff4: "xls", biff3: "xls", biff2: "xls"};
for (const [feature, cells] of Object.entries(features)) {
  for (const [bookType, ext] of Object.entries(formats)) {
    const ws = Object.assign({}, JSON.parse(JSON.stringify(cells)));
    ws["!ref"] = feature === "merged" ? "A1:C1" : XLSX.utils.encode_range(XLSX.utils.decode_range(
      Object.keys(cells).map((a) => a + ":" + a).reduce((r, a) => {
        const x = XLSX.utils.decode_range(r), y = XLSX.utils.decode_range(a);
        return XLSX.utils.encode_range({s: {r: Math.min(x.s.r, y.s.r), c: Math.min(x.s.c, y.s.c)},
                                        e: {r: Math.max(x.e.r, y.e.r), c: Math.max(x.e.c, y.e.c)}});
      })));
    if (feature === "merged")
      ws["!merges"] = [{s: {r: 0, c: 0}, e: {r: 0, c: 2}}];
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, ws, "S");
    if (feature === "dates1904")
      wb.Workbook = Object.assign(wb.Workbook || {}, {WBProps: {date1904: true}});
    XLSX.writeFile(wb, path.join(out, `sheetjs-${bookType}-${feature}.${ext}`), {bookType});
  }
}
