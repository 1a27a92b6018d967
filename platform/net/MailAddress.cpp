/*
 * Splits address text into display names and addresses, and removes line breaks from header text.
 * parseMailAddressList finds the separating commas and passes the pieces to parseMailAddress,
 * which looks for the first "<" outside quotes. The results are copies and do not depend on the
 * caller's text.
 */
#include "platform/net/MailAddress.h"

namespace platform::net {
namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

std::string unquote(std::string_view s)
{
    s = trim(s);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

}  // namespace

MailAddress parseMailAddress(std::string_view text)
{
    text = trim(text);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == '<' && !quoted) {
            // Without a ">", the rest of the text after "<" is taken as the address.
            const std::size_t close = text.find('>', i + 1);
            const std::string_view inner = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                             : close - i - 1);
            return {unquote(text.substr(0, i)), std::string(trim(inner))};
        }
    }
    return {"", std::string(text)};
}

std::vector<MailAddress> parseMailAddressList(std::string_view text)
{
    std::vector<MailAddress> list;
    bool quoted = false;
    bool inAngle = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // One step past the end a comma is assumed, so the last item is stored as well, even when
        // a quote or "<" is still open. For "a,b" the pieces end at 1 and 3.
        const char c = i < text.size() ? text[i] : ',';
        if (c == '"' && !inAngle) quoted = !quoted;
        else if (c == '<' && !quoted) inAngle = true;
        else if (c == '>' && !quoted) inAngle = false;
        else if (c == ',' && ((!quoted && !inAngle) || i == text.size())) {
            MailAddress a = parseMailAddress(text.substr(start, i - start));
            if (!a.address.empty()) list.push_back(std::move(a));
            start = i + 1;
        }
    }
    return list;
}

std::string stripLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace platform::net
