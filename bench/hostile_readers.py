#!/usr/bin/python3
# Damaged and forged inputs of the Excel 97 and .xlsx readers, made into a folder, and each
# read by xlsdump --stats of an optimised build under /usr/bin/time -v (wall time, peak
# memory), with the first line the read printed. Also a workbook of a million cells from
# python3-xlwt, the common path the others must not slow.
#
#   bench/hostile_readers.py BUILD_DIR [WORK_DIR]
#
# The compound documents are written here (version 4, 4096-byte sectors, the workbook stream
# alone), so that a stream of gigabytes of zeros can be a sparse file.
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SECTOR = 4096
FREE, END, FATSECT, DIFSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF


def compound(path, stream, size=None):
    """A compound document of one stream "Workbook": its bytes, then zeros up to size."""
    if os.path.exists(path):
        return
    size = len(stream) if size is None else size
    assert size >= SECTOR
    data = (size + SECTOR - 1) // SECTOR
    fat = 1
    while True:
        difat = 0 if fat <= 109 else (fat - 109 + 1022) // 1023
        need = (fat + difat + 1 + data + 1023) // 1024
        if need <= fat:
            break
        fat = need
    first_dir = fat + difat
    first_data = first_dir + 1
    with open(path, "wb") as f:
        ids = list(range(fat)) + [FREE] * 109
        header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16)
        header += struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) + bytes(6)
        header += struct.pack("<IIIIIIIII", 1, fat, first_dir, 0, 4096, END, 0, fat if difat else END, difat)
        header += struct.pack("<109I", *ids[:109])
        f.write(header.ljust(SECTOR, b"\0"))
        # The FAT, written in pieces of a sector.
        def entry(s):
            if s < fat:
                return FATSECT
            if s < fat + difat:
                return DIFSECT
            if s == first_dir:
                return END
            if first_data <= s < first_data + data:
                return s + 1 if s + 1 < first_data + data else END
            return FREE
        for k in range(fat):
            f.write(struct.pack("<1024I", *(entry(k * 1024 + i) for i in range(1024))))
        rest = list(range(109, fat))
        for k in range(difat):
            chunk = rest[k * 1023:(k + 1) * 1023]
            chunk += [FREE] * (1023 - len(chunk))
            nxt = fat + k + 1 if k + 1 < difat else END
            f.write(struct.pack("<1024I", *chunk, nxt))

        def dirent(name, kind, child, start, length):
            n = name.encode("utf-16-le") + b"\0\0"
            e = n.ljust(64, b"\0") + struct.pack("<HBBIII", len(n), kind, 1, NOSTREAM, NOSTREAM, child)
            e += bytes(16) + bytes(4) + bytes(16) + struct.pack("<IQ", start, length)
            return e
        d = dirent("Root Entry", 5, 1, END, 0) + dirent("Workbook", 2, NOSTREAM, first_data, size)
        while len(d) < SECTOR:
            d += bytes(64) + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM) + bytes(48)
        assert len(d) == SECTOR
        f.write(d)
        f.write(stream)
        f.truncate(SECTOR * (first_data + 1 + data))  # zeros after the bytes: a sparse file


def rec(rid, data=b""):
    return struct.pack("<HH", rid, len(data)) + data


def bof(kind):
    return rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0x41, 6))


def book(sheets, globals_=b"", formats=16):
    """A workbook stream: one font, formats XF records, the globals given, a sheet per entry."""
    b = bof(5) + rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + b"\x05\x00Arial")
    b += rec(0x00E0, bytes(20)) * formats + globals_
    for i, _ in enumerate(sheets):
        name = b"S%d" % i
        b += rec(0x0085, struct.pack("<IBBBB", 0, 0, 0, len(name), 0) + name)
    b += rec(0x000A)
    for s in sheets:
        b += bof(0x10) + s + rec(0x000A)
    return b


def number(col, row, value, xf=15):
    return rec(0x0203, struct.pack("<HHHd", row, col, xf, value))


def padding_cells(n=400):
    return b"".join(number(c % 200, c // 200, c) for c in range(n))


def colliding_texts(count):
    """Texts of letters and digits sharing one CRC-32: 17 blocks of 6, each one of two colliding."""
    import random
    rnd = random.Random(12345)
    letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    seen = {}
    while True:
        block = bytes(rnd.choice(letters) for _ in range(6))
        c = zlib.crc32(block)
        if c in seen and seen[c] != block:
            pair = (seen[c], block)
            break
        seen[c] = block
    return [b"".join(pair[(i >> k) & 1] for k in range(17)) for i in range(count)]


def sst_book(texts):
    out, part, rid = [], [struct.pack("<II", len(texts), len(texts))], 0x00FC
    size = 8
    for t in texts:
        s = struct.pack("<HB", len(t), 0) + t
        if size + len(s) > 8224:
            out.append(rec(rid, b"".join(part)))
            rid, part, size = 0x003C, [], 0
        part.append(s)
        size += len(s)
    out.append(rec(rid, b"".join(part)))
    return book([number(0, 0, 1)], b"".join(out))


def sst_package(path, texts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
        z.writestr("xl/workbook.xml", '<workbook %s xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships"><sheets><sheet name="S" sheetId="1"/></sheets></workbook>' % ns)
        z.writestr("xl/worksheets/sheet1.xml", '<worksheet %s><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
                   '</row></sheetData></worksheet>' % ns)
        z.writestr("xl/sharedStrings.xml", ("<sst %s>" % ns).encode() +
                   b"".join(b"<si><t>" + t + b"</t></si>" for t in texts) + b"</sst>")


def text_package(path, shared):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
        z.writestr("xl/workbook.xml", '<workbook %s><sheets><sheet name="S" sheetId="1"/></sheets></workbook>' % ns)
        z.writestr("xl/worksheets/sheet1.xml", '<worksheet %s><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
                   '</row></sheetData></worksheet>' % ns)
        z.writestr("xl/sharedStrings.xml", shared)


def make(work):
    import xlwt
    inputs = []
    # The common path: a million cells (numbers and texts) of xlwt.
    path = os.path.join(work, "xlwt-1m.xls")
    if not os.path.exists(path):
        wb = xlwt.Workbook(encoding="utf-8")
        for s in range(4):
            sheet = wb.add_sheet("S%d" % s)
            for r in range(10000):
                for c in range(25):
                    sheet.write(r, c, r * 25 + c if c % 5 else "t%d" % ((r * 7 + c) % 50000))
        wb.save(path)
    inputs.append(("1M cells (xlwt), whole", path))
    # Streams cut at a record boundary: after the globals' EOF, in the middle of the last
    # sheet, before the last EOF.
    import olefile
    stream = olefile.OleFileIO(path).openstream("Workbook").read()
    starts, p = [], 0
    while p + 4 <= len(stream):
        starts.append(p)
        p += 4 + struct.unpack_from("<H", stream, p + 2)[0]
    ends = [i for i in starts if struct.unpack_from("<H", stream, i)[0] == 0x000A]
    for what, at in (("after the globals' EOF", ends[0] + 4), ("in the middle of the last sheet",
                      min(starts, key=lambda s: abs(s - (ends[-2] + ends[-1]) // 2))), ("before the last EOF", ends[-1])):
        cut = os.path.join(work, "cut-%d.xls" % at)
        compound(cut, stream[:at])
        inputs.append(("1M cells (xlwt) cut " + what, cut))
    # A BOF and 4 GiB of zeros (sparse).
    zeros = os.path.join(work, "zeros-4g.xls")
    compound(zeros, bof(5), 4 << 30)
    inputs.append(("a BOF and 4 GiB of zeros", zeros))
    # Floods of empty unknown records.
    for count, label in ((8 << 20, "8 M"), (64 << 20, "64 M")):
        p = os.path.join(work, "unknown-%d.xls" % count)
        compound(p, book([rec(0x0AAA) * count + number(0, 0, 1)]))
        inputs.append(("%s empty unknown records" % label, p))
    # A cell format of an undefined number format.
    p = os.path.join(work, "format-9999.xls")
    compound(p, book([padding_cells() + number(0, 300, 2, 16)], rec(0x00E0, struct.pack("<HH", 0, 9999) + bytes(16))))
    inputs.append(("an XF naming FORMAT 9999", p))
    # Shared strings of one CRC.
    texts = colliding_texts(320000)
    for count in (80000, 320000):
        p = os.path.join(work, "sst-%d.xls" % count)
        compound(p, sst_book(texts[:count]))
        inputs.append(("%d shared strings of one CRC (Excel 97)" % count, p))
    p = os.path.join(work, "sst-80000.xlsx")
    sst_package(p, texts[:80000])
    inputs.append(("80000 shared strings of one CRC (.xlsx)", p))
    # Shared strings parts that are no UTF-8, in UTF-16, in ISO-8859-1.
    body = "".join("<si><t>文字 %d é</t></si>" % i for i in range(100000))
    doc = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">%s</sst>' % body
    for what, data in (("100000 shared strings, invalid UTF-8 at the end", doc.encode()[:-6] + b"\xC0\x80</sst>"),
                       ("100000 shared strings in UTF-16", b"\xFF\xFE" + doc.encode("utf-16-le")),
                       ("100000 shared strings in ISO-8859-1",
                        b'<?xml version="1.0" encoding="ISO-8859-1"?>' + doc.replace("文字", "ab").encode("latin-1"))):
        p = os.path.join(work, "text-%d.xlsx" % len(inputs))
        text_package(p, data)
        inputs.append((what, p))
    return inputs


def main():
    build = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    tool = os.path.join(build, "tools", "xlsdump", "xlsdump")
    if not os.path.exists(tool):
        tool = os.path.join(build, "xlsdump")
    print("| input | file | wall, user time | peak memory | what the read gives |")
    print("|---|---|---|---|---|")
    for what, path in make(work):
        run = subprocess.run(["/usr/bin/time", "-v", tool, "--stats", path], capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", run.stderr).group(1)
        mem = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1)) // 1024
        user = float(re.search(r"User time \(seconds\): (\S+)", run.stderr).group(1))
        minutes, seconds = wall.rsplit(":", 1)
        wall_s = float(minutes.split(":")[-1]) * 60 + float(seconds)
        said = (run.stdout.strip().splitlines() or [""])[0] if run.returncode == 0 else \
            [l for l in run.stderr.splitlines()
             if l.strip() and not l.startswith("\t") and not l.startswith("Command exited")][-1:]
        said = said if isinstance(said, str) else (said[0] if said else "")
        size = os.path.getsize(path)
        print("| %s | %.1f MB | %.2f s, %.2f s u | %d MB | %s |" % (what, size / 1e6, wall_s, user, mem, said.strip()[:110]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
