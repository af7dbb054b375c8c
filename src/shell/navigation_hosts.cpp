// The hosts that may load inside the portal web view besides the portal's own
// and the public website's. Compared byte for byte with the lower-cased host.
#include "shell/navigation_hosts.h"

#include <algorithm>
#include <array>

namespace tessaril::shell {

namespace {

// Sign-in, payment and CRM pages, each host exactly.
constexpr std::array<std::string_view, 15> exact{
    // Google: account sign-in, YouTube's account sign-in, account settings
    "accounts.google.com", "accounts.youtube.com", "myaccount.google.com",
    // Microsoft: Entra ID sign-in and its device sign-in, personal account
    // sign-in and its account pages, the general login host
    "login.microsoftonline.com", "device.login.microsoftonline.com", "login.live.com", "account.live.com",
    "login.microsoft.com",
    // Apple: Apple ID sign-in, Apple account
    "appleid.apple.com", "account.apple.com",
    // Stripe: Checkout, the customer billing portal
    "checkout.stripe.com", "billing.stripe.com",
    // HubSpot's application, Pipedrive's OAuth host, Zoom's main host
    "app.hubspot.com", "oauth.pipedrive.com", "zoom.us"};

// Every host below these domains (not the domain itself).
constexpr std::array<std::string_view, 11> suffixes{
    ".microsoftonline.com", ".live.com",                             // Microsoft: Entra ID, personal accounts
    ".stripe.com", ".hubspot.com", ".pipedrive.com",                 // Stripe, HubSpot, Pipedrive
    ".zoho.com", ".zoho.eu", ".zoho.in", ".zoho.com.au",             // Zoho: US, Europe, India, Australia
    ".zoom.us", ".google.com"};                                      // Zoom, Google

// Google's published list of its search domains: the accounts sign-in host
// under any of them may load.
constexpr std::array<std::string_view, 187> google_domains{
    "google.com", "google.ad", "google.ae", "google.com.af", "google.com.ag", "google.al", "google.am",
    "google.co.ao", "google.com.ar", "google.as", "google.at", "google.com.au", "google.az", "google.ba",
    "google.com.bd", "google.be", "google.bf", "google.bg", "google.com.bh", "google.bi", "google.bj",
    "google.com.bn", "google.com.bo", "google.com.br", "google.bs", "google.bt", "google.co.bw", "google.by",
    "google.com.bz", "google.ca", "google.cd", "google.cf", "google.cg", "google.ch", "google.ci",
    "google.co.ck", "google.cl", "google.cm", "google.cn", "google.com.co", "google.co.cr", "google.com.cu",
    "google.cv", "google.com.cy", "google.cz", "google.de", "google.dj", "google.dk", "google.dm",
    "google.com.do", "google.dz", "google.com.ec", "google.ee", "google.com.eg", "google.es", "google.com.et",
    "google.fi", "google.com.fj", "google.fm", "google.fr", "google.ga", "google.ge", "google.gg",
    "google.com.gh", "google.com.gi", "google.gl", "google.gm", "google.gr", "google.com.gt", "google.gy",
    "google.com.hk", "google.hn", "google.hr", "google.ht", "google.hu", "google.co.id", "google.ie",
    "google.co.il", "google.im", "google.co.in", "google.iq", "google.is", "google.it", "google.je",
    "google.com.jm", "google.jo", "google.co.jp", "google.co.ke", "google.com.kh", "google.ki", "google.kg",
    "google.co.kr", "google.com.kw", "google.kz", "google.la", "google.com.lb", "google.li", "google.lk",
    "google.co.ls", "google.lt", "google.lu", "google.lv", "google.com.ly", "google.co.ma", "google.md",
    "google.me", "google.mg", "google.mk", "google.ml", "google.com.mm", "google.mn", "google.com.mt",
    "google.mu", "google.mv", "google.mw", "google.com.mx", "google.com.my", "google.co.mz", "google.com.na",
    "google.com.ng", "google.com.ni", "google.ne", "google.nl", "google.no", "google.com.np", "google.nr",
    "google.nu", "google.co.nz", "google.com.om", "google.com.pa", "google.com.pe", "google.com.pg",
    "google.com.ph", "google.com.pk", "google.pl", "google.pn", "google.com.pr", "google.ps", "google.pt",
    "google.com.py", "google.com.qa", "google.ro", "google.ru", "google.rw", "google.com.sa", "google.com.sb",
    "google.sc", "google.se", "google.com.sg", "google.sh", "google.si", "google.sk", "google.com.sl",
    "google.sn", "google.so", "google.sm", "google.sr", "google.st", "google.com.sv", "google.td",
    "google.tg", "google.co.th", "google.com.tj", "google.tl", "google.tm", "google.tn", "google.to",
    "google.com.tr", "google.tt", "google.com.tw", "google.co.tz", "google.com.ua", "google.co.ug",
    "google.co.uk", "google.com.uy", "google.co.uz", "google.com.vc", "google.co.ve", "google.co.vi",
    "google.com.vn", "google.vu", "google.ws", "google.rs", "google.co.za", "google.co.zm", "google.co.zw",
    "google.cat",
};

constexpr std::string_view google_accounts_label = "accounts";

}  // namespace

bool allowed_sign_in_host(std::string_view host) {
  if (std::find(exact.begin(), exact.end(), host) != exact.end()) return true;
  for (auto suffix : suffixes)
    if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
  if (host.size() > google_accounts_label.size() + 1 && host.starts_with(google_accounts_label) &&
      host[google_accounts_label.size()] == '.') {
    const auto rest = host.substr(google_accounts_label.size() + 1);
    return std::find(google_domains.begin(), google_domains.end(), rest) != google_domains.end();
  }
  return false;
}


}  // namespace tessaril::shell
