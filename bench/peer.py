#!/usr/bin/python3
"""Plain Python peer: the same reads, one query per site, into sites.json."""

import json
import sqlite3

LINE = "请把生成的 sites.json 文件替换到 Openresty 目录下 例如 /opt/tarvix/apps/openresty/openresty/zunfo/data/conf"

db = sqlite3.connect("/opt/tarvix/db/Tarvix.db")
db.row_factory = sqlite3.Row
sites = db.execute("SELECT * FROM `websites`").fetchall()
out = []
for site in sites:
    rows = db.execute("SELECT * FROM `website_domains` WHERE website_id = ?", (site["id"],)).fetchall()
    out.append({"key": site["alias"], "domains": [r["domain"] for r in rows] or None, "host": None})
with open("sites.json", "w", encoding="utf-8") as f:
    f.write(json.dumps(out or None, ensure_ascii=False, separators=(",", ":")))
print(LINE)
