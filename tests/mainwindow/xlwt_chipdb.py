# Writes a chip database with python3-xlwt, as a database made by another program: hexadecimal
# cells as text, number cells and some plain cells as numbers (xlwt writes every number as a
# float). Usage: xlwt_chipdb.py OUTPUT.kfl
import sys

import xlwt

book = xlwt.Workbook(encoding="utf-8")

# A generic sheet with fixed bits, two option words and fields of codes 3, 8, 21, 80 and 432.
s = book.add_sheet("STM32F103C8")
hex_rows = {1: "8000000", 2: "800FFFF", 3: "0", 4: "0", 5: "0", 6: "0", 7: "0", 8: "0", 9: "0", 10: "0",
            23: "0", 24: "0", 25: "0", 26: "0", 27: "0", 28: "FF", 29: "0", 30: "0", 32: "0", 37: "0",
            38: "0", 42: "0", 43: "0", 44: "0", 89: "1FFFF800"}
for row, text in hex_rows.items():
    s.write(row, 3, text)
s.write(31, 3, "00010203")
for row, value in {33: 1, 34: 64, 35: 1024, 36: 0}.items():
    s.write(row, 3, value)              # plain cells as numbers
s.write(69, 1, 2)                      # two fixed bits, as numbers
s.write(70, 0, 1); s.write(70, 1, 3); s.write(70, 2, 1)
s.write(71, 0, 1); s.write(71, 1, 7); s.write(71, 2, 0)
s.write(90, 3, "2")
# word 0 at offset 0: fields in rows 131..133 (1-based); word 1 at offset 2: rows 134..135
for i, (offset, first, count) in enumerate([("0", 131, 3), ("2", 134, 2)]):
    s.write(91 + i, 1, "0"); s.write(91 + i, 2, "1"); s.write(91 + i, 3, offset)
    s.write(91 + i, 4, first); s.write(91 + i, 5, count)
def field(row, name, default, code, texts, values=None):
    s.write(row, 0, name); s.write(row, 1, default); s.write(row, 2, code)
    if values is None:
        for k, t in enumerate(texts):
            s.write(row, 3 + k, t)
    else:
        s.write(row, 3, len(texts))
        for k, t in enumerate(texts):
            s.write(row, 4 + k, t)
            s.write(row, 4 + len(texts) + k, values[k])
field(130, "OPT0.RDP", 1, 8, ["无读保护", "读保护"], ["A5", "0"])
field(131, "OPT0.BIT3", 0, 3, ["置位", "清零"])
field(132, "OPT0.NONE", 0, 80, [])
field(133, "OPT1.MODE", 2, 21, ["M0", "M1", "M2", "M3"])
field(134, "OPT1.LEVEL", 1, 432, ["L0", "L1", "L2"], ["0", "1", "3"])

# A second model: FLASH only, no option words.
t = book.add_sheet("STM32F030x4")
for row, text in {**hex_rows, 2: "8003FFF"}.items():
    t.write(row, 3, text)
for row in (33, 34, 35, 36):
    t.write(row, 3, "0")
t.write(90, 3, "0")

book.save(sys.argv[1])
