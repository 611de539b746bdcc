"""The peers of the export benchmarks, on the grid the C++ side generates (the same texts).

  xlsx ROWS PATH   openpyxl's write-only workbook
  csv ROWS PATH    Python's csv.writer

Prints {"seconds": …, "peak_kib": …} for the writing alone (the interpreter's start excluded).
"""
import json
import resource
import sys
import time

CITIES = ["Z\u00fcrich", "S\u00e3o Paulo", "\u6771\u4eac", "New York", "Oslo"]
HEADER = ["id", "amount", "name", "email", "city", "note", "code", "flag", "maybe", "day"]


def cells(i):
    return [
        str(i),
        "%d.%02d" % (i % 100000, i % 100),
        "customer %d" % i,
        "user%d@example.com" % i,
        CITIES[i % 5],
        "a & b < c" if i % 10 == 0 else "plain note",
        "%05d" % (i % 1000),
        str(i % 2),
        None if i % 3 == 0 else "x",
        "2024-01-%02d" % (i % 28 + 1),
    ]


def typed(i):
    # What a spreadsheet user hands openpyxl: numbers as numbers, the rest as text.
    c = cells(i)
    c[0] = i
    c[1] = float(c[1])
    c[7] = i % 2
    return c


def main():
    mode, rows, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    start = time.perf_counter()
    if mode == "xlsx":
        import openpyxl
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet("bench")
        ws.append(HEADER)
        for i in range(rows):
            ws.append(typed(i))
        wb.save(path)
    elif mode == "csv":
        import csv
        with open(path, "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(HEADER)
            for i in range(rows):
                w.writerow(["" if c is None else c for c in cells(i)])
    else:
        raise SystemExit("unknown mode " + mode)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


main()
