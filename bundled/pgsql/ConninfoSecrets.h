// ConninfoSecrets: the passwords a conninfo carries, and the one place
// that takes them out of a text before it leaves the plug-in (a log line,
// a sender's REASON). libpq quotes a conninfo it cannot parse, whole or a
// token of it, in its error; so the passwords are found without libpq, in
// the URI form ("postgresql://user:PASSWORD@host", "?password=...") and
// the keyword form ("password=..." or "password = '...'"), malformed ones
// included (an unclosed bracket, a stray '%', an unterminated quote).
#pragma once

#include <string>
#include <vector>

namespace ostra_pgsql {

class ConninfoSecrets {
public:
    ConninfoSecrets() = default;
    // The passwords in `conninfo`, as written and percent-decoded, plus
    // `parsed` (libpq's reading of it, when it could read it).
    explicit ConninfoSecrets(const std::string& conninfo, const std::string& parsed = "");

    bool empty() const { return secrets_.empty(); }

    // `text` with every password of the conninfo replaced by "***", and
    // any other password a URI or a "password=" in it shows as well.
    std::string redact(const std::string& text) const;

private:
    void add(const std::string& secret);

    std::vector<std::string> secrets_;  // longest first
};

// The redaction of `text` without a known conninfo: URI passwords and
// "password=" values only.
std::string redactConninfo(const std::string& text);

}  // namespace ostra_pgsql
