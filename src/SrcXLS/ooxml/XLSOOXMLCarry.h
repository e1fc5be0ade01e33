#pragma once
// What a package's sheets hold that an Excel 97 file holds too, taken from the elements the
// package read kept as XML into the sheet models the Excel 97 writer writes: frozen and split
// panes, hyperlinks, notes (the comments part with its VML drawing), conditional formats (rules
// that compare the cell's value or test a formula, three per range, with the font, border and
// fill of their differential formats) and data validations.
//
// Done once for a package read, before its first Excel 97 write, and only for a sheet whose
// model of a kind is empty. What could not be carried is kept in the sheet's NotCarried list;
// the kinds carried are marked in Carried (the save names the rest of the kept elements).
class TXLSWorkbook;

void XLSCarryPackageSheets(TXLSWorkbook &workbook);
