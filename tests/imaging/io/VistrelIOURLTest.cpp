// Loading pictures from addresses: the address split, and downloads from HTTP, HTTPS and FTP
// servers the tests start on the loopback address (tests/system/url_server.py, and
// tests/platform/net/silent_server.py, which never answers).
#include "imaging/io/VistrelIOURL.h"

#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/IOTestSupport.h"
#include "tests/imaging/io/JpegTestSupport.h"
#include "tests/system/LocalServer.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(SplitURL, TakesAnAddressApartAsTheDownloadConnects) {
    const struct {
        const char16_t* URL;
        bool Valid;
        int32_t Kind, Port;
        const char16_t *Host, *User, *Password, *Path;
    } cases[] = {
        {u"http://host/a.jpg", true, 1, 80, u"host", u"", u"", u"/a.jpg"},
        {u"https://host:8443/p/b.png", true, 2, 8443, u"host", u"", u"", u"/p/b.png"},
        {u"ftp://me:pw@host/dir/a.gif", true, 3, 21, u"host", u"me", u"pw", u"/dir/a.gif"},
        {u"HTTPS://Host/x", true, 2, 443, u"Host", u"", u"", u"/x"},
        {u"http://me:pw@host:8080/a?b=c", true, 1, 8080, u"host", u"me", u"pw", u"/a?b=c"},
        // A port that is not a number is 80 whatever the scheme; so is one out of range.
        {u"http://host:abc/a", true, 1, 80, u"host", u"", u"", u"/a"},
        {u"https://host:abc/a", true, 2, 80, u"host", u"", u"", u"/a"},
        {u"ftp://host:abc/a", true, 3, 80, u"host", u"", u"", u"/a"},
        {u"http://host:70000/a", true, 1, 80, u"host", u"", u"", u"/a"},
        // The credentials end at the "@", and the host after it keeps its port.
        {u"ftp://me:p@ss@host:2121/f", true, 3, 2121, u"host", u"me", u"p@ss", u"/f"},
        // "@" without any ":", an address without "/", another scheme.
        {u"http://me@host/a.jpg", false, 1, 0, u"", u"", u"", u""},
        {u"http://host", false, 1, 0, u"", u"", u"", u""},
        {u"file:///etc/passwd", false, 0, 0, u"", u"", u"", u""},
        {u"gopher://host/a", false, 0, 0, u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromStr(c.URL));
        TVLURLParts parts;
        ASSERT_EQ(SplitURL(c.URL, parts), c.Valid);
        if (!c.Valid) continue;
        EXPECT_EQ(parts.Kind, c.Kind);
        EXPECT_EQ(parts.Port, c.Port);
        EXPECT_EQ(parts.Host, String(c.Host));
        EXPECT_EQ(parts.UserName, String(c.User));
        EXPECT_EQ(parts.Password, String(c.Password));
        EXPECT_EQ(parts.Path, String(c.Path));
    }
}

const std::string ServerScript = std::string(TestsDir) + "/system/url_server.py";
const std::string SilentScript = std::string(TestsDir) + "/platform/net/silent_server.py";

class URLLoading : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolExists("cjpeg") || !ToolExists("djpeg") || !ToolExists("openssl"))
            SV_SKIP_WITHOUT_REFERENCE("cjpeg, djpeg and openssl");
        if (std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") != 0)
            SV_SKIP_WITHOUT_REFERENCE("python3-pyftpdlib");
        InitializeVistrelIOUnit();
        fs::create_directories(Folder / "dir");
        WriteSyntheticPhoto(Folder / "photo.ppm", 48, 32);
        RunCommand("cjpeg -outfile '" + (Folder / "photo.jpg").string() + "' '" +
                   (Folder / "photo.ppm").string() + "'");
        fs::copy_file(Folder / "photo.jpg", Folder / "dir" / "photo.jpg");
        RunCommand("djpeg -pnm -outfile '" + (Folder / "expected.ppm").string() + "' '" +
                   (Folder / "photo.jpg").string() + "'");
        Expected = ReadPnm(Folder / "expected.ppm");
        ASSERT_EQ(Expected.Width, 48);
        Counted.OnFinishWork = [this](TObject*) { ++Finishes; };
        // A picture that a failed load must leave as it is.
        ASSERT_TRUE(Counted.GetBitmap()->Allocate(5, 5, TVLPixelFormat::vl24RGB));
    }
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        FinalizeVistrelIOUnit();
    }

    // A self-signed certificate for SubjectAltName (e.g. "IP:127.0.0.1") as Stem.crt/Stem.key.
    std::string MakeCertificate(const std::string& Stem, const std::string& SubjectAltName) {
        const std::string crt = (Folder / (Stem + ".crt")).string();
        RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=test' -addext "
                   "'subjectAltName=" +
                   SubjectAltName + "' -keyout '" + (Folder / (Stem + ".key")).string() +
                   "' -out '" + crt + "'");
        EXPECT_TRUE(fs::exists(crt));
        return crt;
    }
    std::unique_ptr<TLocalServer> Start(const std::vector<std::string>& Args) {
        auto server = std::make_unique<TLocalServer>(ServerScript, Args);
        EXPECT_GT(server->Port(), 0);
        return server;
    }
    static String At(const std::string& Scheme, int Port, const std::string& Path,
                     const std::string& Credentials = "") {
        return StrFromUtf8(Scheme + "://" + Credentials + "127.0.0.1:" + std::to_string(Port) +
                           Path);
    }

    // The load succeeded with one finish report and gave djpeg's pixels.
    void ExpectPhoto(const String& Address) {
        SCOPED_TRACE(Utf8FromStr(Address));
        Finishes = 0;
        Counted.LoadFromFile(Address);
        EXPECT_FALSE(Counted.AbortingFlag);
        EXPECT_EQ(Finishes, 1);
        EXPECT_EQ(Counted.IOParams().FileType, ffJPEG);
        EXPECT_EQ(CountDifferences(*Counted.GetBitmap(), Expected), 0);
    }
    // The load failed with AbortingFlag, one finish report and no picture.
    void ExpectFailure(const String& Address) {
        SCOPED_TRACE(Utf8FromStr(Address));
        ASSERT_TRUE(Counted.GetBitmap()->Allocate(5, 5, TVLPixelFormat::vl24RGB));
        Finishes = 0;
        Counted.LoadFromFile(Address);
        EXPECT_TRUE(Counted.AbortingFlag);
        EXPECT_EQ(Finishes, 1);
        EXPECT_TRUE(Counted.GetBitmap()->IsEmpty());
    }

    ScratchFolder Scratch;
    const fs::path Folder = Scratch.Path();
    TPnm Expected;
    TVistrelIO Counted{nullptr};
    int32_t Finishes = 0;
};

TEST_F(URLLoading, HttpGivesThePictureByLengthChunksRedirectAndCredentials) {
    auto server = Start({"http", Folder.string()});
    const int port = server->Port();
    ExpectPhoto(At("http", port, "/file/photo.jpg"));
    ExpectPhoto(At("HTTP", port, "/chunked/photo.jpg"));
    ExpectPhoto(At("http", port, "/redirect/photo.jpg"));
    ExpectPhoto(At("http", port, "/auth/photo.jpg", "user:secret@"));
    // The download goes through the component's own stream load.
    Finishes = 0;
    Counted.LoadFromURL(At("http", port, "/file/photo.jpg"));
    EXPECT_FALSE(Counted.AbortingFlag);
    EXPECT_EQ(Finishes, 1);
}

TEST_F(URLLoading, HttpFailuresAbortAndFinishOnce) {
    auto server = Start({"http", Folder.string()});
    const int port = server->Port();
    ExpectFailure(At("http", port, "/missing/photo.jpg"));
    ExpectFailure(At("http", port, "/auth/photo.jpg", "user:wrong@"));
    ExpectFailure(At("http", port, "/auth/photo.jpg"));
    ExpectFailure(At("http", port, "/file/nothing-here.jpg"));
    ExpectFailure(StrFromUtf8("http://127.0.0.1:" + std::to_string(port)));
    // Past the size limit, with and without a length announced.
    URLSizeLimit = 4000;
    ExpectFailure(At("http", port, "/zeros/5000"));
    ExpectFailure(At("http", port, "/zeroschunked/5000"));
    URLSizeLimit = int64_t{1} << 30;
    // A server that stops sending.
    URLStallLimit = 500;
    ExpectFailure(At("http", port, "/stall/photo.jpg"));
    URLStallLimit = 60000;
    // A port nobody listens on any more.
    const int closed = Start({"http", Folder.string()})->Port();
    ExpectFailure(At("http", closed, "/file/photo.jpg"));
}

TEST_F(URLLoading, ACancelFromTheProgressHandlerIsAFailure) {
    auto server = Start({"http", Folder.string()});
    std::vector<int32_t> percents;
    Counted.OnProgress = [&](TObject*, int32_t Per) {
        percents.push_back(Per);
        if (Per < 100) Counted.AbortingFlag = true;
    };
    ExpectFailure(At("http", server->Port(), "/slow/photo.jpg"));
    // The first block's progress, then the finish report's 100.
    ASSERT_EQ(percents.size(), 2u);
    EXPECT_LT(percents[0], 100);
    EXPECT_EQ(percents[1], 100);
    // A flag left from the cancelled load does not cancel the next one.
    Counted.OnProgress = nullptr;
    ExpectPhoto(At("http", server->Port(), "/slow/photo.jpg"));
}

TEST_F(URLLoading, AProxyGetsTheWholeAddressAndItsOwnCredentialsOnly) {
    auto proxy = Start({"http", Folder.string()});
    Counted.ProxyAddress = StrFromUtf8("127.0.0.1:" + std::to_string(proxy->Port()));
    Counted.ProxyUser = u"proxyuser";
    Counted.ProxyPassword = u"proxysecret";
    // The proxy serves the file named at the end of the address and refuses a request that
    // carries the address's credentials.
    ExpectPhoto(u"http://someone:theirs@pictures.invalid/photo.jpg");
    Counted.ProxyPassword = u"wrong";
    ExpectFailure(u"http://pictures.invalid/photo.jpg");
}

TEST_F(URLLoading, HttpsNeedsATrustedCertificateForTheHostAndStaysSecure) {
    auto plain = Start({"http", Folder.string()});
    const std::string good = MakeCertificate("good", "IP:127.0.0.1");
    const std::string other = MakeCertificate("other", "DNS:elsewhere.test");
    auto secure = Start({"http", Folder.string(), good, (Folder / "good.key").string()});
    auto misnamed = Start({"http", Folder.string(), other, (Folder / "other.key").string()});
    // An authority nobody trusts.
    ExpectFailure(At("https", secure->Port(), "/file/photo.jpg"));
    setenv("SSL_CERT_FILE", good.c_str(), 1);
    ExpectPhoto(At("https", secure->Port(), "/file/photo.jpg"));
    ExpectPhoto(At("https", secure->Port(), "/redirect/photo.jpg"));
    // Back to plain http on a redirect.
    ExpectFailure(
        At("https", secure->Port(), "/downgrade/" + std::to_string(plain->Port()) + "/photo.jpg"));
    // A certificate for another host, from a trusted authority.
    setenv("SSL_CERT_FILE", other.c_str(), 1);
    ExpectFailure(At("https", misnamed->Port(), "/file/photo.jpg"));
}

TEST_F(URLLoading, FtpReadsTheFileInBinary) {
    auto server = Start({"ftp", Folder.string()});
    const int port = server->Port();
    ExpectPhoto(At("ftp", port, "/photo.jpg", "user:secret@"));
    ExpectPhoto(At("ftp", port, "/dir/photo.jpg"));
    ExpectFailure(At("ftp", port, "/dir/missing.jpg"));
    ExpectFailure(At("ftp", port, "/photo.jpg", "user:wrong@"));
}

// A component of its own that loads into Target in the background and counts its finish reports.
TVistrelIO* NewAsynchronousIO(TVLBitmap& Target, std::atomic<int32_t>& Finishes) {
    auto* io = new TVistrelIO(nullptr);
    io->SetAttachedBitmap(&Target);
    io->Asynchronous = true;
    io->OnFinishWork = [&Finishes](TObject*) { ++Finishes; };
    return io;
}

// The component's destructor returns only when its download jobs have ended and reported.
TEST_F(URLLoading, DestroyingTheComponentWaitsForItsDownloadJobs) {
    auto server = Start({"http", Folder.string()});
    URLStallLimit = 1000;
    std::atomic<int32_t> finishes{0};
    TVLBitmap target;
    TVistrelIO* io = NewAsynchronousIO(target, finishes);
    const String stalled = At("http", server->Port(), "/stall/photo.jpg");
    WithinMinutes([&] {
        io->LoadFromFile(stalled);
        io->LoadFromURL(stalled);
        delete io;
    });
    EXPECT_EQ(finishes, 2);
}

// The abort flag reaches a download while its server is silent, before the answer and in the
// middle of the body, long before the stall limit (the default minute): the load ends as a
// failure, and a component whose jobs are told to stop, or that is destroyed, is freed at once.
TEST_F(URLLoading, AnAbortReachesADownloadWhoseServerIsSilent) {
    using Clock = std::chrono::steady_clock;
    const auto waitLimit = std::chrono::seconds(30);
    auto server = Start({"http", Folder.string()});
    TLocalServer silent(SilentScript, {});
    ASSERT_GT(silent.Port(), 0);
    ASSERT_EQ(URLStallLimit, 60000);
    const String addresses[] = {At("http", silent.Port(), "/photo.jpg"),
                                At("http", server->Port(), "/stall/photo.jpg")};
    for (const String& address : addresses) {
        SCOPED_TRACE(Utf8FromStr(address));
        // Set again and again: the load clears the flag as it starts.
        std::atomic<bool> loading{true};
        std::thread canceller([&] {
            while (loading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Counted.AbortingFlag = true;
            }
        });
        const auto start = Clock::now();
        ExpectFailure(address);
        loading = false;
        canceller.join();
        EXPECT_LT(Clock::now() - start, waitLimit);
    }

    // Waiting with abort, or the destructor alone, stops the component's running downloads.
    for (const bool waitFirst : {true, false}) {
        SCOPED_TRACE(waitFirst ? "a wait with abort" : "the destructor");
        std::atomic<int32_t> finishes{0};
        TVLBitmap target;
        TVistrelIO* io = NewAsynchronousIO(target, finishes);
        WithinMinutes([&] {
            for (const String& address : addresses)
                io->LoadFromURL(address);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto start = Clock::now();
            if (waitFirst) io->WaitPendingThreads(true);
            delete io;
            EXPECT_LT(Clock::now() - start, waitLimit);
        });
        EXPECT_EQ(finishes, 2);
    }
}

TEST_F(URLLoading, WithoutTheLibraryADownloadFails) {
    auto server = Start({"http", Folder.string()});
    UnloadWinInet();
    TMemoryStream stream;
    EXPECT_FALSE(DownloadURL(At("http", server->Port(), "/file/photo.jpg"), stream, u"", u"", u"",
                             nullptr, nullptr));
    ExpectFailure(At("http", server->Port(), "/file/photo.jpg"));
    EXPECT_TRUE(LoadWinInet());
    EXPECT_TRUE(DownloadURL(At("http", server->Port(), "/file/photo.jpg"), stream, u"", u"", u"",
                            nullptr, nullptr));
    EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(fs::file_size(Folder / "photo.jpg")));
}

} // namespace
