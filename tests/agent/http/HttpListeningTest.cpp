// Where a server listens: unix sockets, TCP and TLS beside each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HttpServerFixture.h"
#include "QORCommon/QORException.h"
#include "QORCommon/QORLogger.h"
#include "agent/http/TcpListener.h"

namespace QOR {
namespace {

using namespace std::chrono_literals;
using test::connectTcp;
using test::HttpAnswer;
using test::HttpClient;
using test::TestCertificates;
using test::TlsFiles;
using test::TlsWire;
using testing::HasSubstr;

std::string complaintOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const QORException& exception) {
        return exception.message();
    }
    return "no complaint";
}

std::string complaintAbout(const HttpCertificateFiles& files) {
    return complaintOf([&] { const HttpCertificates read(files); });
}

void replace(const std::string& file, const std::string& by) {
    std::filesystem::copy_file(by, file, std::filesystem::copy_options::overwrite_existing);
}

/// A server that listens at a unix socket, at two addresses for TCP and at one for TLS.
class HttpListeningTest : public test::HttpServing<test::EchoApplication> {
protected:
    enum Place { Socket, Tcp, Tcp6, Tls };

    HttpListeningTest() {
        using Scheme = QORAgentAddress::Scheme;
        for (const char* name : {"server.crt", "server.key"})
            replace(file(name), certificates().path(name));
        options.listen = {unixAddress(directory / "http.sock"),
                          {Scheme::Http, {}, "127.0.0.1", 0},
                          {Scheme::Http, {}, "::1", 0},
                          {Scheme::Https, {}, "127.0.0.1", 0}};
        files = {file("server.crt"), file("server.key"), {}};
    }
    ~HttpListeningTest() override { application.gate.open(); }

    std::string file(const std::string& name) const { return (directory / name).string(); }

    void begin() {
        options.certificates = std::make_shared<HttpCertificates>(files);
        start();
    }
    int connectAt(Place place) const {
        const QORAgentAddress& address = server->addresses().at(place);
        return connectTcp(address.host, address.port);
    }
    HttpClient connectPlain(Place place) const {
        return place == Socket ? HttpClient(options.listen.front().path) : HttpClient(connectAt(place));
    }
    struct Secure {
        HttpClient client;
        const TlsWire& wire;
    };
    Secure connectTls(const TlsFiles& with) const {
        const int socket = connectAt(Tls);
        auto wire = std::make_unique<TlsWire>(socket, with);
        const TlsWire& seen = *wire;
        return {HttpClient(socket, std::move(wire)), seen};
    }
    Secure connectTls() const { return connectTls({certificates().certificate("authority")}); }

    HttpCertificateFiles files;
};

TEST_F(HttpListeningTest, EachAddressServesTheSame) {
    begin();
    for (const Place place : {Socket, Tcp, Tcp6})
        EXPECT_EQ(connectPlain(place).request("PUT", "/path", "body").body, "PUT /path  body") << place;
    EXPECT_EQ(connectTls().client.request("PUT", "/path", "body").body, "PUT /path  body");
}

TEST_F(HttpListeningTest, TheSystemVouchesForNobodyWhoComesOverTcp) {
    begin();
    connectPlain(Tcp).get("/");
    EXPECT_EQ(application.lastUid, static_cast<uid_t>(-1));
    connectPlain(Socket).get("/");
    EXPECT_EQ(application.lastUid, ::geteuid());
}

TEST_F(HttpListeningTest, PortZeroIsOneThatIsFree) {
    begin();
    const std::vector<QORAgentAddress>& addresses = server->addresses();
    EXPECT_NE(addresses.at(Tcp).port, 0);
    EXPECT_NE(addresses.at(Tcp).port, addresses.at(Tls).port);
    EXPECT_EQ(addresses.at(Tcp6).text(), "http://[::1]:" + std::to_string(addresses.at(Tcp6).port));
}

TEST_F(HttpListeningTest, AnAddressInUseIsNamed) {
    begin();
    const QORAgentAddress taken = server->addresses().at(Tcp);
    EXPECT_EQ(complaintOf([&] { const TcpListener second(taken); }),
              "cannot listen at " + taken.text() + ": Address already in use");
}

TEST_F(HttpListeningTest, PlainHttpIsForTheLoopbackAlone) {
    for (const char* host : {"0.0.0.0", "::", "192.0.2.1", "::ffff:127.0.0.1"}) {
        const QORAgentAddress address{QORAgentAddress::Scheme::Http, {}, host, 7481};
        EXPECT_EQ(complaintOf([&] { const TcpListener listener(address); }),
                  "cannot listen at " + address.text() +
                      ": plain http is for this machine's own programs, at 127.0.0.1 or [::1]; for others listen at "
                      "https://" +
                      address.authority() + ", with --tls-certificate and --tls-key");
    }
}

TEST_F(HttpListeningTest, NamesAreNoAddresses) {
    EXPECT_EQ(complaintOf([] {
                  const TcpListener listener({QORAgentAddress::Scheme::Http, {}, "localhost", 0});
              }),
              "cannot listen at http://localhost:0: \"localhost\" is no address in digits, as 127.0.0.1, [::1] or "
              "0.0.0.0");
}

// ---- certificates

TEST_F(HttpListeningTest, CertificatesThatCannotServeAreNamedWithTheReason) {
    const TestCertificates& made = certificates();
    made.issue("expired", "authority", "DNS:localhost", {-7200, -3600});
    made.issue("early", "authority", "DNS:localhost", {3600, 7200});
    const auto of = [&](const std::string& name) {
        return complaintAbout({made.certificate(name), made.key(name), {}});
    };
    EXPECT_THAT(of("missing"), HasSubstr(made.certificate("missing")));
    EXPECT_THAT(of("expired"), HasSubstr("the certificate in " + made.certificate("expired") + " expired on "));
    EXPECT_THAT(of("early"), HasSubstr("the certificate in " + made.certificate("early") + " is not valid before "));
    EXPECT_EQ(
        complaintAbout({made.certificate("server"), made.key("other"), {}}),
        "the key in " + made.key("other") + " does not belong to the certificate in " + made.certificate("server"));
    EXPECT_EQ(complaintAbout({made.key("server"), made.key("server"), {}}),
              made.key("server") + " holds no certificate (PEM)");
    EXPECT_EQ(complaintAbout({made.certificate("server"), made.certificate("server"), {}}),
              made.certificate("server") + " holds no private key (PEM)");
    EXPECT_EQ(complaintAbout({made.certificate("server"), made.key("server"), made.key("server")}),
              made.key("server") + " holds no certificate (PEM)");
}

TEST_F(HttpListeningTest, AKeyWithAPassphraseIsNotAskedFor) {
    std::ofstream(file("locked.key"))
        << "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n";
    EXPECT_EQ(complaintAbout({files.certificate, file("locked.key"), {}}),
              file("locked.key") + " holds a key with a passphrase; the agent needs one without");
}

TEST_F(HttpListeningTest, OldVersionsOfTlsAreRefused) {
    begin();
    TlsFiles with{certificates().certificate("authority")};
    for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) {
        with.version = version;
        EXPECT_THROW(connectTls(with), std::runtime_error) << version;
    }
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        with.version = version;
        EXPECT_EQ(connectTls(with).client.get("/").status, 200) << version;
    }
}

TEST_F(HttpListeningTest, AClientsCertificateIsOptionalAndVerified) {
    const TestCertificates& made = certificates();
    made.issue("client", "authority", "");
    made.issue("stranger", "other", "");
    files.clientAuthority = made.certificate("authority");
    begin();
    const std::string authority = made.certificate("authority");
    EXPECT_EQ(connectTls({authority}).client.get("/").status, 200);
    EXPECT_EQ(connectTls({authority, made.certificate("client"), made.key("client")}).client.get("/").status, 200);
    // With the newest version a client learns only behind its handshake that it was refused.
    EXPECT_THROW(connectTls({authority, made.certificate("stranger"), made.key("stranger")}).client.get("/"),
                 std::runtime_error);
}

TEST_F(HttpListeningTest, CertificatesReadAnewAreShownToThoseWhoComeLater) {
    begin();
    Secure before = connectTls();
    certificates().issue("later", "other", "DNS:localhost");
    replace(files.certificate, certificates().certificate("later"));
    replace(files.key, certificates().key("later"));
    EXPECT_EQ(connectTls().client.get("/").status, 200) << "nobody has told it yet";
    options.certificates->use(HttpCertificates::read(files));
    EXPECT_THROW(connectTls(), std::runtime_error);
    EXPECT_EQ(connectTls({certificates().certificate("other")}).client.get("/").status, 200);
    EXPECT_EQ(before.client.get("/").status, 200) << "connections that are open stay";
}

TEST_F(HttpListeningTest, FilesThatDoNotFitReplaceNothing) {
    begin();
    replace(files.key, certificates().key("other"));
    EXPECT_THAT(complaintOf([&] { options.certificates->use(HttpCertificates::read(files)); }),
                HasSubstr("does not belong"));
    EXPECT_EQ(connectTls().client.get("/").status, 200);
}

// ---- ends

TEST_F(HttpListeningTest, TheEndOfAnAnswerIsToldFromACutConnection) {
    begin();
    Secure polite = connectTls();
    polite.client.request("GET", "/", {}, "Connection: close\r\n");
    EXPECT_TRUE(polite.client.isClosed());
    EXPECT_TRUE(polite.wire.saidGoodbye());

    Secure cut = connectTls();
    cut.client.get("/");
    EXPECT_TRUE(stop());
    EXPECT_TRUE(cut.client.isClosed());
    EXPECT_FALSE(cut.wire.saidGoodbye());
}

TEST_F(HttpListeningTest, AGoodbyeIsReturned) {
    begin();
    Secure client = connectTls();
    client.client.get("/");
    client.client.finishSending();
    EXPECT_TRUE(client.client.isClosed());
    EXPECT_TRUE(client.wire.saidGoodbye());
}

// ---- clients of the wrong kind

TEST_F(HttpListeningTest, HttpWhereTlsIsSpokenIsAnsweredSo) {
    begin();
    HttpClient client(connectAt(Tls));
    const HttpAnswer answer = client.get("/");
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body, HasSubstr("https is spoken here, not http"));
    EXPECT_TRUE(client.isClosed());
}

TEST_F(HttpListeningTest, OtherBytesWhereTlsIsSpokenEndTheConnection) {
    begin();
    HttpClient client(connectAt(Tls));
    client.send("SSH-2.0-client\r\n");
    client.awaitBytes();  // an alert
    client.takeBytes();
    EXPECT_TRUE(client.isClosed());
}

TEST_F(HttpListeningTest, TlsWhereNoneIsSpokenEndsTheConnection) {
    begin();
    for (const Place place : {Tcp, Tcp6}) {
        const int socket = connectAt(place);
        const HttpClient owner(socket);
        EXPECT_THROW(TlsWire(socket, {certificates().certificate("authority")}), std::runtime_error);
    }
}

TEST_F(HttpListeningTest, ClientsOfNoUseAreLoggedNowAndThen) {
    setLogFile(file("log"));
    begin();
    for (int number = 0; number < 20; ++number) {
        HttpClient client(connectAt(Tcp));
        client.send("\x16\x03\x01");
        EXPECT_TRUE(client.isClosed());
    }
    EXPECT_TRUE(stop());
    setLogFile({});
    std::ifstream stream(file("log"));
    const std::string log{std::istreambuf_iterator<char>(stream), {}};
    EXPECT_THAT(log, HasSubstr("a client at 127.0.0.1 is left: it speaks TLS where none is spoken"));
    EXPECT_EQ(log.find("is left"), log.rfind("is left")) << log;
}

TEST_F(HttpListeningTest, AHandshakeIsAConnection) {
    begin();
    const HttpClient slow(connectAt(Tls));
    while (server->connections() != 1)
        std::this_thread::yield();
}

TEST_F(HttpListeningTest, AHandshakeHasATime) {
    options.handshakeTimeout = 50ms;
    begin();
    HttpClient slow(connectAt(Tls));
    EXPECT_TRUE(slow.isClosed());
    while (server->connections() != 0)
        std::this_thread::yield();
}

TEST_F(HttpListeningTest, SlowHandshakesHoldUpNobody) {
    begin();
    std::vector<HttpClient> slow;
    for (int number = 0; number < 20; ++number) {
        slow.emplace_back(connectAt(Tls));
        slow.back().send(std::string("\x16\x03\x01\x02\x00\x01", 6));
    }
    EXPECT_EQ(connectTls().client.get("/").status, 200);
    EXPECT_EQ(connectPlain(Tcp).get("/").status, 200);
}

TEST_F(HttpListeningTest, ConnectionsOfAnAddressAreCountedTogether) {
    EXPECT_EQ(application.HttpApplication::identify({std::nullopt, true, "192.0.2.7"}).key, "address:192.0.2.7");
    EXPECT_EQ(application.HttpApplication::identify({std::nullopt, true, "2001:db8:1:2:3:4:5:6"}).key,
              "address:2001:db8:1:2::/64");
    EXPECT_FALSE(application.HttpApplication::identify({std::nullopt, true, "127.0.0.1"}).reserved);
}

TEST_F(HttpListeningTest, WhoSpeaksTlsAndFindsNoRoomIsLeft) {
    options.maxConnections = 1;
    options.reservedConnections = 0;
    begin();
    HttpClient busy = connectPlain(Tcp);
    busy.send(HttpClient::compose("GET", "/wait"));
    application.gate.awaitWaiting(1);
    EXPECT_TRUE(HttpClient(connectAt(Tls)).isClosed());
    EXPECT_EQ(connectPlain(Tcp6).receive().status, 503);
}

}  // namespace
}  // namespace QOR
