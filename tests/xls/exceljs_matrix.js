// Writes the conversion matrix's workbooks with exceljs (.xlsx), one file per feature into the
// folder given: exceljs-<feature>.xlsx. The features, their cells and sheet settings are the
// matrix's own (conversion_matrix.py): sheet "S", the same values, formulas, areas and settings.
// usage: node exceljs_matrix.js NODE_MODULES FOLDER
const path = require("path");
const ExcelJS = require(path.join(process.argv[2], "exceljs"));
const out = process.argv[3];

const DATE = new Date(Date.UTC(2024, 1, 29, 12, 0));

async function make(feature) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet("S");
  const cell = (ref) => ws.getCell(ref);
  switch (feature) {
  case "values":
    cell("A1").value = 1.5;
    cell("B1").value = "text";
    cell("A2").value = -7;
    cell("B2").value = true;
    cell("A3").value = 1e-300;
    break;
  case "formulas":
    cell("A1").value = 2;
    cell("A2").value = {formula: "A1+3", result: 5};
    cell("A3").value = {formula: "A2*2", result: 10};
    cell("A4").value = {formula: "\"n\"&A1", result: "n2"};
    break;
  case "dates":
  case "dates1904":
    if (feature === "dates1904")
      wb.properties.date1904 = true;
    cell("A1").value = DATE;
    cell("A1").numFmt = "yyyy-mm-dd hh:mm";
    break;
  case "unicode":
    cell("A1").value = "烧录器";
    cell("A2").value = "Ünïcödé";
    break;
  case "merged":
    cell("A1").value = "wide";
    ws.mergeCells("A1:C1");
    break;
  default:
    cell("A1").value = 1;
    break;
  }
  switch (feature) {
  case "breaks":  // before rows 21 and 41
    ws.getRow(20).addPageBreak();
    ws.getRow(40).addPageBreak();
    break;
  case "protect":
    await ws.protect("", {});
    break;
  case "fill":
    cell("A1").fill = {type: "pattern", pattern: "solid", fgColor: {argb: "FF00B050"}};
    break;
  case "wide":
    ws.getColumn(1).width = 255;
    break;
  case "margins":
    ws.pageSetup.margins = {left: 0.5, right: 0.7, top: 0.75, bottom: 0.75, header: 0.3, footer: 0.3};
    ws.pageSetup.orientation = "landscape";
    break;
  }
  await wb.xlsx.writeFile(path.join(out, `exceljs-${feature}.xlsx`));
}

(async () => {
  for (const f of ["values", "formulas", "dates", "dates1904", "unicode", "merged",
                   "breaks", "protect", "fill", "wide", "margins"])
    await make(f);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
