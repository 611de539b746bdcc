// Account hosts and client hosts of any shape (the host patterns of mysql.user and the HOST column
// of PROCESSLIST): matching never fails, "%" holds every client, a pattern holds itself when it
// has no wildcard or escape, and the account picked for a login is one of the candidates, of the
// login's user or anonymous, and holds the client.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin/account_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Line 1: the client host; line 2: the login's user; every further line an account "user\thost".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    if (lines.size() < 2) return 0;
    const std::string_view client = lines[0], user = lines[1];
    if (!quarn::UserAdmin::hostMatches("%", client)) std::abort();
    std::vector<quarn::AccountName> accounts;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        auto tab = lines[i].find('\t');
        quarn::AccountName a{
            std::string(lines[i].substr(0, tab)),
            tab == std::string_view::npos ? std::string() : std::string(lines[i].substr(tab + 1))};
        const bool plain =
            a.host.find_first_of("%_\\/[") == std::string::npos && a.host.find(':') == std::string::npos;
        if (plain && !quarn::UserAdmin::hostMatches(a.host, a.host)) std::abort();
        accounts.push_back(std::move(a));
    }
    auto picked = quarn::UserAdmin::sessionAccount(accounts, user, client);
    if (picked) {
        if (std::find(accounts.begin(), accounts.end(), *picked) == accounts.end()) std::abort();
        if (!picked->user.empty() && picked->user != user) std::abort();
        if (!quarn::UserAdmin::hostMatches(picked->host, client)) std::abort();
    }
    return 0;
}
