// A password written in the conninfo never leaves the pgsql plug-in: not
// in its lines, whatever libpq quotes from a conninfo it cannot parse.
#include <gtest/gtest.h>

#include "../host/HostFixture.h"
#include "OstraService/KeptAnswer.h"
#include "PgsqlPluginFixture.h"

namespace {

class PgsqlSecretsTest : public PgsqlPluginFixture {
protected:
    // No line holds any of the test's passwords (they all share a stem),
    // as written or percent-decoded.
    void expectNoPasswordShown() {
        for (const auto& line : lines.lines()) {
            EXPECT_EQ(line.find("ekr1t"), std::string::npos) << line;
            EXPECT_EQ(line.find("ekr%"), std::string::npos) << line;
        }
    }
};

TEST_F(PgsqlSecretsTest, AMalformedConninfoIsRefusedWithLibpqsReasonAndNoPassword) {
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string conninfo;
        std::string shown;  // what the refusal says instead
    };
    const std::vector<Case> cases = {
        {"postgresql://site_rw:Sekr1t-PW@[::1:" + port + "/ostra",
         "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
         "\"postgresql://site_rw:***@[::1:" +
             port + "/ostra\""},
        {"postgresql://site_rw:Sekr%zz1t@127.0.0.1:" + port + "/ostra",
         "invalid percent-encoded token: \"***\""},
        {"postgresql://site_rw@127.0.0.1:" + port + "/ostra?password=Sekr1t%2",
         "invalid percent-encoded token: \"***\""},
        {"postgresql://site_rw:Sekr1t%40home@127.0.0.1:" + port + "/ostra?nosuch=1",
         "invalid URI query parameter: \"nosuch\""},
        {"host=127.0.0.1 port=" + port + " password:Sekr1t-x dbname=ostra",
         "missing \"=\" after \"***\" in connection info string"},
        {"host=127.0.0.1 password = 'Sekr1t \\' quoted", "unterminated quoted string"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CDatabasePlugin* plugin = load();
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(start(plugin, spoolKeys(cases[i].conninfo,
                                          scratch.file("s" + std::to_string(i) + ".db"))),
                  1)
            << cases[i].conninfo;
        EXPECT_TRUE(logHas("pgsql: \"conninfo\" is not a connection string: " + cases[i].shown))
            << cases[i].shown;
        EXPECT_FALSE(plugin->isRunning());
    }
    expectNoPasswordShown();
}

TEST_F(PgsqlSecretsTest, AWellFormedConninfoWithAPasswordStoresAndNoLineOrReasonShowsIt) {
    const std::string role = "site_" + std::to_string(server.port());
    server.rows("CREATE ROLE " + role + " LOGIN PASSWORD 'Sekr1t@home' IN ROLE scram_users");
    server.rows("GRANT CREATE ON SCHEMA public TO " + role);
    const std::string port = std::to_string(server.port());

    // The right password, percent-encoded in a URI: stored.
    CDatabasePlugin* uri = load();
    ASSERT_NE(uri, nullptr);
    ASSERT_EQ(start(uri, spoolKeys("postgresql://" + role + ":Sekr1t%40home@127.0.0.1:" + port +
                                       "/" + server.database() + "?connect_timeout=5",
                                   scratch.file("uri.db"))),
              0);
    EXPECT_EQ(send(uri, "N=1"), "0;ROW_ID=1");
    EXPECT_TRUE(logHas("pgsql: the conninfo holds a password; a passfile"));
    EXPECT_TRUE(logHas("pgsql: storing records in records on " + role + "@127.0.0.1:" + port + "/" +
                       server.database()));

    // A wrong one in the keyword form, quoted: the record waits in the
    // spool, and what the server said is logged without it.
    CDatabasePlugin* keywords = load();
    ASSERT_NE(keywords, nullptr);
    ASSERT_EQ(start(keywords, spoolKeys(server.conninfoFor(role) + " password = 'Sekr1t wrong'",
                                        scratch.file("keywords.db")) +
                                  " connecttimeout = 1000;"),
              0);
    EXPECT_EQ(send(keywords, "N=2"), "0;SPOOLED=1");
    EXPECT_TRUE(eventually([&] { return logHas("password authentication failed for user"); }));

    expectNoPasswordShown();
}

// Through the real host: the start's failure, as METRICS (and so /metrics
// and /healthz) and STATUS report it, and every line of the host's log.
class PgsqlSecretsInHostTest : public HostFixture {
protected:
    testing_support::ScratchDir scratch;
};

TEST_F(PgsqlSecretsInHostTest, TheHostsReportsOfAFailedStartShowNoPassword) {
    const std::string conninfo = "postgresql://site_rw:Sekr1t-PW@[::1:5432/ostra";
    writeConfig(controlGroup() + " protocols = ( { name = \"a\"; id = \"pa\"; type = \"PBX\";" +
                " dll = " + configString(plugin("testprotocol")) + "; databases = ( { dll = " +
                configString(plugin("pgsql")) + "; conninfo = " + configString(conninfo) +
                "; spool = " + configString(scratch.file("s.db")) + "; } ); } );");
    startServing();
    ASSERT_TRUE(waitForLine("Service started"));
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : hostLines.lines())
            if (line.find("\"postgresql://site_rw:***@[::1:5432/ostra\"") != std::string::npos)
                return true;
        return false;
    }));

    KeptAnswer metrics;
    Record ask;
    ask.set("CMD", "METRICS");
    host.handleControlRecord(&metrics, 7, &ask);
    std::string everything;
    for (int i = 0; i < metrics.answer.count(); ++i)
        everything += std::string(metrics.answer.keyAt(i)) + "=" + metrics.answer.valueAt(i) + "\n";
    EXPECT_NE(everything.find("site_rw:***@[::1:5432"), std::string::npos)
        << "the failure is reported\n"
        << everything;
    request("STATUS");
    for (const auto& answer : answers()) everything += answer + "\n";
    for (const auto& line : hostLines.lines()) everything += line + "\n";
    EXPECT_EQ(everything.find("ekr1t"), std::string::npos) << everything;
}

}  // namespace
