#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_kind.h"

// One row of table `websites`.
struct Website {
  std::string Alias;
  std::uint64_t ID = 0;
};

// One row of table `website_domains`.
struct WebsiteDomain {
  std::uint64_t WebsiteID = 0;
  std::string Domain;
  std::int64_t Port = 0;
};

// A list of texts that is absent (written as null) until its first element
// arrives.
using TextList = std::vector<std::string>;
using OptionalTextList = std::optional<TextList>;

// One entry of the firewall's site list.
struct WafWebsite {
  std::string Key;
  OptionalTextList Domains;
  OptionalTextList Host;
};

using SiteList = std::optional<std::vector<WafWebsite>>;

template <>
struct RecordKind<Website> {
  static constexpr std::string_view name = "Website";
  static constexpr std::string_view table = "websites";
  static constexpr std::array<FieldBinding<Website>, 2> fields{{
      {"alias", "Alias", &Website::Alias},
      {"id", "ID", &Website::ID},
  }};
};

template <>
struct RecordKind<WebsiteDomain> {
  static constexpr std::string_view name = "WebsiteDomain";
  static constexpr std::string_view table = "website_domains";
  static constexpr std::array<FieldBinding<WebsiteDomain>, 3> fields{{
      {"website_id", "WebsiteID", &WebsiteDomain::WebsiteID},
      {"domain", "Domain", &WebsiteDomain::Domain},
      {"port", "Port", &WebsiteDomain::Port},
  }};
};
