"""Reads back what the exporter wrote with independent readers and prints it as JSON.

  csv FILE DELIMITER   rows as Python's csv module reads them
  json FILE            the document as Python's json module reads it
  xlsx FILE            the workbook as openpyxl reads it: sheet, frozen pane, auto-filter, widths,
                       header fonts and every cell as [type, value]
  zip FILE             entries as zipfile reads them: name, method, flags, CRC check
  names FILE           the workbook's first sheet name, its filter's defined name and the sheet's
                       auto-filter range as an XML parser (ElementTree) reads them
"""
import csv
import json
import sys
import zipfile


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "csv":
        with open(path, newline="", encoding="utf-8") as f:
            out = [row for row in csv.reader(f, delimiter=sys.argv[3], strict=True)]
    elif mode == "json":
        with open(path, encoding="utf-8") as f:
            out = json.load(f)
    elif mode == "xlsx":
        import openpyxl
        wb = openpyxl.load_workbook(path)
        ws = wb.worksheets[0]
        cells = []
        for row in ws.iter_rows():
            cells.append([[c.data_type, c.value if c.value is None or isinstance(c.value, str) else repr(c.value)]
                          for c in row])
        out = {
            "sheets": wb.sheetnames,
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "widths": {k: v.width for k, v in ws.column_dimensions.items()},
            "bold": [c.font.b for c in ws[1]] if ws.max_row >= 1 else [],
            "rows": cells,
            "defined": {n: str(v.attr_text) for n, v in ws.defined_names.items()} if hasattr(ws, "defined_names") else {},
        }
    elif mode == "zip":
        with zipfile.ZipFile(path) as z:
            out = {
                "bad": z.testzip(),
                "entries": [{"name": i.filename, "method": i.compress_type, "flags": i.flag_bits,
                             "size": i.file_size, "crc": i.CRC} for i in z.infolist()],
            }
    elif mode == "names":
        import xml.etree.ElementTree as ET
        main_ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        with zipfile.ZipFile(path) as z:
            book = ET.fromstring(z.read("xl/workbook.xml"))
            sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        defined = [d.text for d in book.iter(main_ns + "definedName") if d.get("name") == "_xlnm._FilterDatabase"]
        auto = sheet.find(main_ns + "autoFilter")
        out = {
            "sheet": book.find(main_ns + "sheets").find(main_ns + "sheet").get("name"),
            "filter": defined[0] if defined else None,
            "autoFilter": auto.get("ref") if auto is not None else None,
        }
    else:
        raise SystemExit("unknown mode " + mode)
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
