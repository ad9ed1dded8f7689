#!/usr/bin/python3
"""Builds a panel-like database for the benchmark.

usage: make_db.py PATH SITES [--domains N] [--no-index] [--failing]

Sites are inserted in id order and each site's domains right after it, as
the panel does when a site is created. A few aliases and domains carry
characters that need escaping in JSON, so the byte-for-byte comparison of
outputs covers the escaping too.

--failing gives every site a negative id (-1, -2, ...), which no unsigned
ID can take: every row of the read of the sites fails conversion, and every
read of a site's domains then asks for site 0, which has none.
"""

import argparse
import os
import sqlite3

SCHEMA = """
CREATE TABLE websites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME,
  updated_at DATETIME,
  alias VARCHAR(64),
  name VARCHAR(255),
  type VARCHAR(32),
  status INTEGER,
  remark TEXT,
  path VARCHAR(255),
  index_files TEXT,
  php_version VARCHAR(16),
  https INTEGER,
  ssl_id INTEGER,
  rewrite TEXT,
  expire_at DATETIME
);
CREATE TABLE website_domains (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME,
  updated_at DATETIME,
  website_id INTEGER NOT NULL,
  domain VARCHAR(255) NOT NULL,
  port INTEGER NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0
);
"""

# Odd aliases and domains, used every so often.
ODD_ALIASES = [
    "站点-{n}",
    "shop<{n}>&co",
    'quote"{n}\\back',
    "tab\t{n}\nline",
    "sep\u2028{n}\u2029",
    "café-{n}",
]
ODD_DOMAINS = ["xn--fiqs8s-{n}.example.cn", "例子{n}.中国"]


def stamp(i):
    # The form the panel's ORM writes into DATETIME columns.
    minute, second = divmod(i % 3600, 60)
    return f"2024-05-{1 + i % 28:02d} 10:{minute:02d}:{second:02d}.{(i * 7919) % 1000000:06d}+08:00"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("sites", type=int)
    parser.add_argument("--domains", type=int, default=2)
    parser.add_argument("--no-index", action="store_true")
    parser.add_argument("--failing", action="store_true")
    args = parser.parse_args()

    if os.path.exists(args.path):
        os.remove(args.path)
    db = sqlite3.connect(args.path, isolation_level=None)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.executescript(SCHEMA)
    if not args.no_index:
        db.execute("CREATE INDEX idx_website_domains_website_id ON website_domains(website_id)")

    sites = []
    domains = []
    for n in range(1, args.sites + 1):
        site_id = -n if args.failing else n
        if n % 97 == 0:
            alias = ODD_ALIASES[(n // 97) % len(ODD_ALIASES)].format(n=n)
        else:
            alias = f"site{n:06d}"
        sites.append((site_id, stamp(n), stamp(n + 1), alias, f"Site {n}", "static", 1,
                      "", f"/opt/tarvix/apps/openresty/openresty/www/sites/{alias}/index",
                      "index.php,index.html", "", n % 3 == 0, n % 3 == 0 and n or 0, "", None))
        for d in range(args.domains):
            if n % 89 == 0 and d == 1:
                name = ODD_DOMAINS[(n // 89) % len(ODD_DOMAINS)].format(n=n)
            elif d == 0:
                name = f"site{n:06d}.example.com"
            else:
                name = f"www{d}.site{n:06d}.example.com"
            domains.append((stamp(n), stamp(n), site_id, name, 80 if d == 0 else 443, int(d == 0)))

    db.execute("BEGIN")
    db.executemany("INSERT INTO websites VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", sites)
    db.executemany(
        "INSERT INTO website_domains (created_at, updated_at, website_id, domain, port, is_default)"
        " VALUES (?,?,?,?,?,?)", domains)
    db.execute("COMMIT")
    db.close()


if __name__ == "__main__":
    main()
