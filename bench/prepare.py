"""Writes the benchmark's texts, one record a line, jieba's dictionary, and the engine's segment dictionary source
made from it.

    prepare.py FOLDER [RECORDS]
"""
import glob
import gzip
import os
import re
import shutil
import sys

import jieba

BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def number(digits):
    return sum(BASE64.index(digit) << 6 * place for place, digit in enumerate(reversed(digits)))


def english():
    text = gzip.open("/usr/share/dictd/gcide.dict.dz").read()
    with open("/usr/share/dictd/gcide.index", encoding="latin-1") as index:
        entries = {tuple(map(number, line.rstrip("\n").split("\t")[1:3])) for line in index}
    return (text[start:start + length].decode("utf-8", "ignore") for start, length in sorted(entries))


def chinese():
    for name in ("chinese", "song100", "tang300"):
        with open("/usr/share/games/fortunes/" + name, encoding="utf-8") as fortunes:
            yield from re.sub(r"\x1b\[[0-9;]*m", "", fortunes.read()).split("\n%\n")
    for page in sorted(glob.glob("/usr/share/man/zh_CN/man*/*.gz")):
        if not os.path.islink(page):
            yield gzip.open(page).read().decode("utf-8", "ignore")


def write_records(path, texts, limit):
    # A leading '@' would make a record a reference to a file.
    records = [record for text in texts if (record := " ".join(text.split()).lstrip("@ "))][:limit]
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(record + "\n" for record in records)
    return records


def main(folder, limit):
    records = write_records(folder + "/english.txt", english(), limit)
    with open(folder + "/english.tagged", "w", encoding="utf-8") as out:
        out.writelines("<REC>\n<body>=" + record + "\n" for record in records)
    with jieba.get_dict_file() as source, open(folder + "/jieba.dict", "wb") as copy:
        shutil.copyfileobj(source, copy)
    with open(folder + "/words.txt", "w", encoding="utf-8") as out:
        out.write("#Attribute3\n")
        for line in jieba.get_dict_file():
            word, frequency, tag = line.decode("utf-8").split()
            out.write(f"{word} {tag} {frequency}\n")
    write_records(folder + "/chinese.txt", chinese(), limit)


main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else None)
