#!/usr/bin/python3
"""Checks a ZIP archive with Python's zipfile and lists its entries.

Usage: zipcheck.py ARCHIVE [PASSWORD]
Prints one line per entry: name (UTF-8 as hex), size, compressed size, CRC,
offset of the local header, date and time (Y-M-D-h-m-s), flag bits; then
"OK", or "BAD <name>" for the first entry whose data does not check.
"""
import sys
import zipfile

path = sys.argv[1]
password = sys.argv[2].encode("utf-8") if len(sys.argv) > 2 and sys.argv[2] else None
with zipfile.ZipFile(path) as archive:
    if password:
        archive.setpassword(password)
    for info in archive.infolist():
        print("%s\t%d\t%d\t%08X\t%d\t%s\t%d" % (
            info.filename.encode("utf-8").hex(), info.file_size, info.compress_size, info.CRC,
            info.header_offset, "-".join(str(v) for v in info.date_time), info.flag_bits))
    bad = archive.testzip()
    print("OK" if bad is None else "BAD " + bad)
