/*
 * Builds the application's start-up context and looks up entries in the table of embedded
 * front-end files. generate_app_context() fills the context from the build's values, draws the
 * icon and points at the table. use_hosted_service() can then swap the sign-in service, and
 * rebuilds the security policy in the same call because the policy contains that service's origin.
 * Both table look-ups are binary searches, so they depend on the table being sorted by key.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <stdexcept>

#include <re2/re2.h>

#include "core/text.hpp"

#if !defined(MORVANE_HOSTED_URL) || !defined(MORVANE_HOSTED_ANON_KEY)
#error "MORVANE_HOSTED_URL and MORVANE_HOSTED_ANON_KEY (the hosted sign-in service's defaults) come from the build"
#endif

namespace morvane::shell {
namespace {

// Only the page's own origin and the hosted sign-in service: Tally and the
// other local ports stay out, since no page talks to them and an injected
// script must not reach Tally's interface through the web view.
std::string security_policy(const std::string& hosted_url) {
  return "default-src 'self'; connect-src 'self' " + hosted_url +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline';";
}

// The product mark: an "M" in the accent colour on a dark rounded tile, the
// same picture as the front-end's logo, supersampled for smooth edges.
std::array<std::uint8_t, 32 * 32 * 4> draw_icon() {
  constexpr int kSize = 32;
  constexpr int kSamples = 4;
  constexpr double kCorner = 0.22;
  constexpr double kStroke = 0.065;
  constexpr std::array<double, 3> kTile = {0x0a, 0x1e, 0x24};
  constexpr std::array<double, 3> kAccent = {0x7d, 0xf9, 0xff};
  constexpr std::array<std::array<double, 2>, 5> kPath = {
      {{0.27, 0.72}, {0.27, 0.3}, {0.5, 0.56}, {0.73, 0.3}, {0.73, 0.72}}};

  // Coordinates run from 0 to 1. dx and dy say how far a point lies outside the inner square from
  // 0.22 to 0.78, so only the corners are rounded: (0, 0.5) gives 0.22 and 0 and is inside, (0, 0)
  // gives 0.22 twice and is outside.
  const auto inside_tile = [](double x, double y) {
    const double dx = std::max({kCorner - x, 0.0, x - (1 - kCorner)});
    const double dy = std::max({kCorner - y, 0.0, y - (1 - kCorner)});
    return dx * dx + dy * dy <= kCorner * kCorner;
  };
  const auto on_mark = [&](double x, double y) {
    for (std::size_t i = 1; i < kPath.size(); ++i) {
      const auto [ax, ay] = kPath[i - 1];
      const auto [bx, by] = kPath[i];
      const double vx = bx - ax;
      const double vy = by - ay;
      // Clamping keeps the nearest point on the segment, which rounds the stroke's ends and
      // joints. Two equal neighbours in kPath would make this 0/0.
      const double t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
      if (std::hypot(x - ax - t * vx, y - ay - t * vy) <= kStroke) return true;
    }
    return false;
  };

  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int tile = 0;
      int mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) / kSize;
          const double y = (py + (sy + 0.5) / kSamples) / kSize;
          if (!inside_tile(x, y)) continue;
          ++tile;
          if (on_mark(x, y)) ++mark;
        }
      }
      // The colour is mixed over the samples inside the tile only, and alpha alone carries the
      // coverage, so edges do not darken. With 8 of 16 samples inside and 4 of those on the mark,
      // share is 0.5, red is 10 + 115 * 0.5, rounded to 68, and alpha is 128.
      const double share = tile == 0 ? 0.0 : static_cast<double>(mark) / tile;
      std::uint8_t* pixel = &pixels[static_cast<std::size_t>((py * kSize + px) * 4)];
      for (std::size_t c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint8_t>(std::lround(kTile[c] + (kAccent[c] - kTile[c]) * share));
      }
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
    }
  }
  return pixels;
}

}  // namespace

const Asset* AssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(files.begin(), files.end(), key,
                                   [](const Asset& asset, std::string_view k) { return asset.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

// An unknown page and a page without inline scripts look the same to the caller: both give an
// empty span.
std::span<const std::string_view> AssetTable::page_script_hashes(std::string_view key) const {
  const auto it = std::lower_bound(pages.begin(), pages.end(), key,
                                   [](const PageScripts& page, std::string_view k) { return page.key < k; });
  return it != pages.end() && it->key == key ? it->hashes : std::span<const std::string_view>{};
}

AppContext generate_app_context() {
  AppContext context;
  context.product_name = "MorvaneHub";
  context.version = "0.1.0";
  context.identifier = "com.morvane.tally";
  context.windows.push_back(
      WindowSettings{.label = "main", .title = context.product_name, .width = 1024, .height = 768});
  context.hosted_url = MORVANE_HOSTED_URL;
  context.hosted_anon_key = MORVANE_HOSTED_ANON_KEY;
  // Needs hosted_url to be set already.
  context.security_policy = security_policy(context.hosted_url);
  context.window_icon = draw_icon();
  context.assets = &embedded_assets();
  return context;
}

void use_hosted_service(AppContext& context, std::string url, std::string anon_key) {
  static const RE2 origin(R"(https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?)");
  // The match covers the whole string, so a path or even a trailing slash is refused. It runs
  // before any assignment: a throw leaves the context as it was.
  if (!RE2::FullMatch(url, origin)) {
    throw std::invalid_argument("MORVANE_HOSTED_URL must be an origin such as https://auth.example.com, not '" + url +
                                "'");
  }
  // Built before url is moved from on the next line.
  context.security_policy = security_policy(url);
  context.hosted_url = std::move(url);
  context.hosted_anon_key = std::move(anon_key);
}

std::vector<std::string> read_email_list(std::string_view list) {
  std::vector<std::string> emails;
  while (true) {
    const std::size_t comma = list.find(',');
    std::string email = core::trim_unicode(list.substr(0, comma));
    if (!email.empty()) emails.push_back(std::move(email));
    if (comma == std::string_view::npos) return emails;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace morvane::shell
