.output sites.json
SELECT CASE WHEN count(*) = 0 THEN 'null' ELSE json_group_array(json_object(
  'key', w.alias,
  'domains', json((SELECT json_group_array(d.domain) FROM website_domains d
                   WHERE d.website_id = w.id HAVING count(*) > 0)),
  'host', NULL)) END
FROM websites w;
.output stdout
.print 请把生成的 sites.json 文件替换到 Openresty 目录下 例如 /opt/tarvix/apps/openresty/openresty/zunfo/data/conf
