// sites-export: rebuilds the firewall's site list from the panel database.
//
// Reads every web site and each site's domain names from the panel's SQLite
// database, writes them as compact JSON to "sites.json" in the working
// directory and tells the operator where to copy it. Takes no arguments.

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "call_site.h"
#include "console.h"
#include "main/records.h"
#include "output_file.h"
#include "panel_database.h"
#include "record_queries.h"
#include "site_list_json.h"
#include "stop.h"

namespace {

constexpr std::string_view kPanelDatabasePath = "/opt/tarvix/db/Tarvix.db";
constexpr std::string_view kDomainsOfSite = "website_id = ?";

// The domain texts in row order; absent when there are none. The texts are
// moved out of the records, which are of no use once they are collected: a
// site with millions of domains then holds each text once, not twice.
OptionalTextList collectDomains(std::vector<WebsiteDomain>& domains) {
  if (domains.empty()) return std::nullopt;
  OptionalTextList collected(std::in_place);
  collected->reserve(domains.size());
  for (WebsiteDomain& domain : domains) collected->push_back(std::move(domain.Domain));
  return collected;
}

}  // namespace

int main() {
  ignoreSignalsOfFailedWrites();
  // The tool's own memory that runs out (records, site list, the file's
  // bytes) stops the run where it happens, inside a read too, with nothing
  // undone or closed on the way. Only SQLite's own memory and the copies of
  // the file name and of a statement that SQLite is handed report their lack
  // where it happens: as the opening's failure or in the read's record.
  std::set_new_handler(stopForLackOfMemory);

  auto opened = openPanelDatabase(kPanelDatabasePath, CallSite::here());
  if (auto* failure = std::get_if<ErrorValue>(&opened)) stopWithError(errorText(*failure));
  PanelDatabase& database = std::get<PanelDatabase>(opened);

  SiteList siteList;
  {
    std::vector<Website> sites = readRecords<Website>(database, std::nullopt, CallSite::here()).records;
    // One entry per site, so the list is sized once; it stays absent without sites.
    if (!sites.empty()) siteList.emplace().reserve(sites.size());
    for (Website& site : sites) {
      const ReadCondition condition{kDomainsOfSite, {&site.ID, 1}};
      std::vector<WebsiteDomain> domains = readRecords<WebsiteDomain>(database, condition, CallSite::here()).records;
      siteList->push_back(WafWebsite{std::move(site.Alias), collectDomains(domains), std::nullopt});
    }
  }  // the site records are let go before the bytes of the file are made

  const EncodedSiteList encoded = encodeSiteList(siteList);
  if (auto failure = writeSiteListFile(encoded.view())) stopWithError(fileErrorText(*failure));
  printCopyInstruction();

  keepOpenUntilExit(std::move(database.connection));
  return 0;
}
