-- A small panel database: three sites, one of them without domains, and a
-- domain listed twice (once per port).
CREATE TABLE websites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME, updated_at DATETIME,
  alias VARCHAR(64), name VARCHAR(255), status INTEGER, remark TEXT, path VARCHAR(255));
CREATE TABLE website_domains (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME, updated_at DATETIME,
  website_id INTEGER NOT NULL, domain VARCHAR(255) NOT NULL, port INTEGER NOT NULL);

INSERT INTO websites (id, created_at, updated_at, alias, name, status, remark, path) VALUES
  (1, '2024-05-01 10:00:00', '2024-05-01 10:00:00', 'blog', 'Blog', 1, 'main blog', '/www/blog'),
  (2, '2024-05-02 09:30:00', '2024-05-02 09:30:00', 'shop', 'Shop', 1, '', '/www/shop'),
  (3, '2024-06-11 17:45:12', '2024-06-11 17:45:12', 'staging', 'Staging', 0, 'no domain yet', '/www/staging');

INSERT INTO website_domains (created_at, updated_at, website_id, domain, port) VALUES
  ('2024-05-01 10:00:00', '2024-05-01 10:00:00', 1, 'blog.example.com', 80),
  ('2024-05-01 10:00:00', '2024-05-01 10:00:00', 1, 'www.blog.example.com', 80),
  ('2024-05-02 09:30:00', '2024-05-02 09:30:00', 2, 'shop.example.com', 80),
  ('2024-05-02 09:30:00', '2024-05-02 09:30:00', 2, 'shop.example.com', 443);
