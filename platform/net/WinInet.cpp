// The Internet transfer functions over libcurl: every request or FTP file is one easy handle on
// a multi handle of its own, pumped on the caller's thread until what the call waits for is there.
#include "platform/net/WinInet.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

using TClock = std::chrono::steady_clock;

// Base of every handle kind (session, connection, transfer). The virtual destructor lets
// InternetCloseHandle delete any handle through HINTERNET, and lets each call use dynamic_cast to
// check that it got the kind it serves.
struct TInternetObject {
    virtual ~TInternetObject() = default;
    // Inherited by the handles made from this one.
    DWORD ReceiveTimeoutMs = 0;
    // Asked by Pump while a call waits. It is copied into each connection and transfer when that
    // handle is made, so a check set on a parent afterwards does not reach handles already made.
    // An empty check never cancels.
    std::function<bool()> Cancelled;
};

namespace {

// The longest a waiting call goes without asking its cancel check.
constexpr int PollMs = 50;
// A transfer stops taking data while this much waits unread, so a slow reader never makes a
// download pile up in memory.
constexpr size_t PauseAbove = size_t{1} << 20;
// Redirects followed at most; more fail the request.
constexpr long MaxRedirects = 5;

// libcurl, loaded when the Internet library starts rather than with the program: its TLS and
// authentication libraries would otherwise load and initialise at every start of the program,
// before its first window.
struct TCurlApi {
    // Filled by LoadCurl from dlsym and nil until then. Callers reach them only after CurlStarted
    // answered true: InternetOpenA checks it, and every other handle descends from a session.
    CURLcode (*GlobalInit)(long) = nullptr;
    void (*GlobalCleanup)() = nullptr;
    CURL* (*EasyInit)() = nullptr;
    void (*EasyCleanup)(CURL*) = nullptr;
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*EasyPause)(CURL*, int) = nullptr;
    const char* (*EasyStrerror)(CURLcode) = nullptr;
    CURLM* (*MultiInit)() = nullptr;
    CURLMcode (*MultiCleanup)(CURLM*) = nullptr;
    CURLMcode (*MultiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*MultiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*MultiPerform)(CURLM*, int*) = nullptr;
    CURLMsg* (*MultiInfoRead)(CURLM*, int*) = nullptr;
    CURLMcode (*MultiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
};
// The one process-wide table of bound libcurl functions.
TCurlApi Curl;

// Loads libcurl and binds its functions; false when the library or one of them is missing.
bool LoadCurl() {
    // RTLD_LOCAL keeps libcurl's symbols out of the global namespace. The handle is never closed,
    // so the bound pointers stay valid for the life of the process.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    // Casts dlsym's void* to the exact pointer type of the field it is given (remove_reference_t
    // strips the auto& reference), and answers whether the symbol was found.
    const auto bind = [library](auto& Function, const char* Name) {
        Function =
            reinterpret_cast<std::remove_reference_t<decltype(Function)>>(dlsym(library, Name));
        return Function != nullptr;
    };
    // The && chain stops at the first missing symbol, leaving the later fields nil, and the whole
    // load then counts as failed.
    return bind(Curl.GlobalInit, "curl_global_init") &&
           bind(Curl.GlobalCleanup, "curl_global_cleanup") &&
           bind(Curl.EasyInit, "curl_easy_init") && bind(Curl.EasyCleanup, "curl_easy_cleanup") &&
           bind(Curl.EasySetopt, "curl_easy_setopt") &&
           bind(Curl.EasyGetinfo, "curl_easy_getinfo") && bind(Curl.EasyPause, "curl_easy_pause") &&
           bind(Curl.EasyStrerror, "curl_easy_strerror") &&
           bind(Curl.MultiInit, "curl_multi_init") &&
           bind(Curl.MultiCleanup, "curl_multi_cleanup") &&
           bind(Curl.MultiAddHandle, "curl_multi_add_handle") &&
           bind(Curl.MultiRemoveHandle, "curl_multi_remove_handle") &&
           bind(Curl.MultiPerform, "curl_multi_perform") &&
           bind(Curl.MultiInfoRead, "curl_multi_info_read") &&
           bind(Curl.MultiPoll, "curl_multi_poll");
}

// Guards CurlTried, CurlReady and libcurl's global init and cleanup. Started is atomic so that
// InternetOpenA and InternetLibraryStarted can read it without this lock.
std::mutex StartLock;
std::atomic<bool> Started{false};
// libcurl is loaded and initialised by the first session, not by the start of the library,
// which runs with the program's start; under StartLock.
bool CurlTried = false;
// True between a successful curl_global_init and the shut-down's cleanup.
bool CurlReady = false;

// Loads and initialises libcurl once per start of the library; false when that failed.
bool CurlStarted() {
    std::lock_guard guard(StartLock);
    if (!CurlTried) {
        CurlTried = true;
        // A static local, so dlopen and binding happen at most once per process, even across a
        // shut-down and a new start. Each start repeats only curl_global_init, because the
        // shut-down resets CurlTried; a failed load, though, is never tried again.
        static const bool loaded = LoadCurl();
        CurlReady = loaded && Curl.GlobalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
    return CurlReady;
}

// Each thread's last failure text, read back by InternetGetLastResponseInfoA. Calls that succeed
// after waiting clear it.
thread_local std::string LastFailure;

// Records Why and answers FALSE, so a caller can write return Fail(...).
BOOL Fail(const std::string& Why) {
    LastFailure = Why;
    return 0;
}

// Holds only what connections copy; it has no libcurl state.
struct TSession : TInternetObject {
    std::string Agent;
    std::string Proxy; // empty: direct
};

// A copy of its session's agent and proxy plus the server and credentials. Nothing is contacted
// until a request or an FTP file makes a transfer from it.
struct TConnection : TInternetObject {
    std::string Agent, Proxy, Host, User, Password;
    INTERNET_PORT Port = 0;
    DWORD Service = 0;
};

// One easy handle on a multi handle of its own. Pending holds the bytes received, and Consumed
// counts how many of them the reader has already taken.
struct TTransfer : TInternetObject {
    CURL* Easy = nullptr;
    CURLM* Multi = nullptr;
    // The easy handle is on the multi handle, which means the transfer has started.
    // HttpSendRequestA and ReadInto test it to tell a sent request from an unsent one.
    bool Added = false;
    bool Done = false;
    CURLcode Result = CURLE_OK;
    // Set when OnData refused a chunk with CURL_WRITEFUNC_PAUSE. libcurl then delivers nothing
    // more until Resume unpauses it.
    bool Paused = false;
    std::string Pending;
    size_t Consumed = 0;
    TClock::time_point LastActivity = TClock::now();
    // The current response's status line and headers (names lower-cased); a redirect's are
    // replaced by the next response's.
    long Status = 0;
    bool HeadersEnded = false;
    std::vector<std::pair<std::string, std::string>> Headers;

    // The easy handle is taken off the multi handle before either of them is cleaned up. Nil
    // handles and Added false are skipped, so a half-built transfer can also be deleted.
    ~TTransfer() override {
        if (Added) Curl.MultiRemoveHandle(Multi, Easy);
        if (Easy != nullptr) Curl.EasyCleanup(Easy);
        if (Multi != nullptr) Curl.MultiCleanup(Multi);
    }
    size_t Available() const { return Pending.size() - Consumed; }
    // Answers the first value stored under Name. OnHeader lower-cases names, so Name must be
    // passed in lower case.
    const std::string* Header(const std::string& Name) const {
        for (const auto& [name, value] : Headers)
            if (name == Name) return &value;
        return nullptr;
    }
    // The headers of a response that is not followed further.
    bool FinalHeaders() const {
        // Status below 200 excludes interim responses such as 100, whose blank line also sets
        // HeadersEnded. A 302 that carries a location is followed by libcurl, so its headers are
        // not final. A 302 without one cannot be followed and is final; a 304 is final too.
        if (!HeadersEnded || Status < 200) return false;
        const bool redirect =
            Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
        return !redirect || Header("location") == nullptr;
    }
};

// The write callback. Example: once 1 MiB lies unread, the next chunk is refused whole, and
// libcurl hands it over again after the unpause, so no byte is lost. The unread count is checked
// before appending, so Pending can pass PauseAbove by at most one chunk.
size_t OnData(char* Data, size_t Size, size_t Count, void* User) {
    auto& transfer = *static_cast<TTransfer*>(User);
    if (transfer.Available() >= PauseAbove) {
        transfer.Paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Size * Count is the chunk's byte count. Answering it tells libcurl that all of the chunk was
    // taken.
    transfer.Pending.append(Data, Size * Count);
    transfer.LastActivity = TClock::now();
    return Size * Count;
}

// Strips white space at both ends, including the CR LF that ends each header line libcurl hands
// over.
std::string Trimmed(std::string Text) {
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back())))
        Text.pop_back();
    size_t start = 0;
    while (start < Text.size() && std::isspace(static_cast<unsigned char>(Text[start])))
        ++start;
    return Text.substr(start);
}

// libcurl calls this once per header line of every response in a redirect chain, including the
// status line and the blank line that ends the headers.
size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
    auto& transfer = *static_cast<TTransfer*>(User);
    const std::string line = Trimmed(std::string(Data, Size * Count));
    transfer.LastActivity = TClock::now();
    // A status line starts a new response, so the headers of a redirect or interim response are
    // dropped. Example: "HTTP/1.1 404 Not Found" has its first space at 8, and atol of "404 Not
    // Found" gives 404. A status line with no space gives 0.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.Headers.clear();
        transfer.HeadersEnded = false;
        const size_t space = line.find(' ');
        transfer.Status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    } else if (line.empty()) {
        transfer.HeadersEnded = true;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        transfer.Headers.emplace_back(name, Trimmed(line.substr(colon + 1)));
    }
    return Size * Count;
}

void Resume(TTransfer& Transfer) {
    // Unpauses only when paused and the reader has drained the buffer below PauseAbove; unpausing
    // sooner would make OnData pause again at once.
    if (!Transfer.Paused || Transfer.Available() >= PauseAbove) return;
    Transfer.Paused = false;
    // The time spent waiting for this reader is not the network's.
    Transfer.LastActivity = TClock::now();
    // Unpausing can deliver the held data at once through OnData, on this thread.
    Curl.EasyPause(Transfer.Easy, CURLPAUSE_CONT);
}

// Runs the transfer until Ready holds or the transfer has ended (also by the receive timeout or
// the cancel check).
void Pump(TTransfer& Transfer, const std::function<bool()>& Ready) {
    // Each round asks the cancel check, runs one perform step, collects completion messages, tests
    // the receive timeout, then waits in MultiPoll for up to PollMs. MultiPoll returns early on
    // socket activity, so the gap between cancel checks is at most 50 ms plus one perform step.
    while (!Ready() && !Transfer.Done) {
        if (Transfer.Cancelled && Transfer.Cancelled()) {
            Transfer.Done = true;
            Transfer.Result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        Curl.MultiPerform(Transfer.Multi, &running);
        int queued = 0;
        while (CURLMsg* message = Curl.MultiInfoRead(Transfer.Multi, &queued))
            if (message->msg == CURLMSG_DONE) {
                Transfer.Done = true;
                Transfer.Result = message->data.result;
            }
        // Checking again here keeps a satisfied wait from sleeping in MultiPoll or being judged by
        // the timeout.
        if (Ready() || Transfer.Done) break;
        const auto quiet = TClock::now() - Transfer.LastActivity;
        // A timeout of 0 disables it. Example: with 30000, thirty seconds without data or a header
        // since LastActivity end the transfer with CURLE_OPERATION_TIMEDOUT.
        if (Transfer.ReceiveTimeoutMs > 0 &&
            quiet > std::chrono::milliseconds(Transfer.ReceiveTimeoutMs)) {
            Transfer.Done = true;
            Transfer.Result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        Curl.MultiPoll(Transfer.Multi, nullptr, 0, PollMs, nullptr);
    }
}

// Bytes outside printable ASCII, and spaces, percent-encoded: curl takes no raw ones.
std::string Escaped(const char* Path) {
    // Each byte at or below 0x20 or at or above 0x7F becomes %XX in upper case: a space gives
    // "%20" and the UTF-8 byte 0xC3 gives "%C3". All other characters, including '/', '?' and '%',
    // pass unchanged, so text that is already escaped stays as it is.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = Path; *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string HostAndPort(const TConnection& Connection) {
    // A host containing a colon is taken as an IPv6 literal and put in brackets: "::1" on port 80
    // gives "[::1]:80". The port is always written out, even when it is 0.
    const bool ipv6 = Connection.Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Connection.Host + "]" : Connection.Host) + ":" +
           std::to_string(Connection.Port);
}

// A new transfer of Url for Connection, not started yet; nil when libcurl cannot make one.
TTransfer* NewTransfer(const TConnection& Connection, const std::string& Url,
                       const char* Protocols) {
    auto* transfer = new TTransfer;
    // The timeout and cancel check are copied from the connection. Later changes to the connection
    // do not reach this transfer; changes made on the transfer itself do.
    transfer->ReceiveTimeoutMs = Connection.ReceiveTimeoutMs;
    transfer->Cancelled = Connection.Cancelled;
    transfer->Easy = Curl.EasyInit();
    transfer->Multi = Curl.MultiInit();
    // If either handle cannot be made, the transfer is deleted; its destructor skips the nil
    // handle.
    if (transfer->Easy == nullptr || transfer->Multi == nullptr) {
        delete transfer;
        return nullptr;
    }
    CURL* easy = transfer->Easy;
    Curl.EasySetopt(easy, CURLOPT_URL, Url.c_str());
    // Only the schemes listed in Protocols may be used for this URL.
    Curl.EasySetopt(easy, CURLOPT_PROTOCOLS_STR, Protocols);
    // Keeps libcurl from using signals for its timeouts, since these calls run on any of the
    // program's threads.
    Curl.EasySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl.EasySetopt(easy, CURLOPT_USERAGENT, Connection.Agent.c_str());
    // An empty proxy keeps the environment's proxy settings out of a direct session.
    Curl.EasySetopt(easy, CURLOPT_PROXY, Connection.Proxy.c_str());
    const bool viaProxy = !Connection.Proxy.empty();
    if (!Connection.User.empty() || !Connection.Password.empty()) {
        Curl.EasySetopt(easy, viaProxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME,
                        Connection.User.c_str());
        Curl.EasySetopt(easy, viaProxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD,
                        Connection.Password.c_str());
    }
    Curl.EasySetopt(easy, CURLOPT_WRITEFUNCTION, OnData);
    // OnData receives this pointer as User. The easy handle is cleaned up in the transfer's own
    // destructor, so it never outlives the transfer.
    Curl.EasySetopt(easy, CURLOPT_WRITEDATA, transfer);
    return transfer;
}

// Adding the easy handle to the multi handle is what starts the transfer. LastActivity is reset so
// that the time between making and starting does not count against the timeout.
bool Start(TTransfer& Transfer) {
    if (Curl.MultiAddHandle(Transfer.Multi, Transfer.Easy) != CURLM_OK) return false;
    Transfer.Added = true;
    Transfer.LastActivity = TClock::now();
    return true;
}

// With WholeBuffer, copies until Wanted bytes are in or the transfer ends; without it, returns
// after the first copy. Example: Wanted 100 with 30 bytes waiting gives Got 30 without
// WholeBuffer; with it, the 30 are copied and Pump waits for the rest.
BOOL ReadInto(HINTERNET File, char* Buffer, DWORD Wanted, DWORD& Got, bool WholeBuffer) {
    Got = 0;
    auto* transfer = dynamic_cast<TTransfer*>(File);
    if (transfer == nullptr || !transfer->Added) return Fail("not an open request or file");
    while (Got < Wanted) {
        if (transfer->Available() == 0) {
            Resume(*transfer);
            // The receive timeout counts while this call waits, not while its caller worked.
            transfer->LastActivity = TClock::now();
            Pump(*transfer, [&] { return transfer->Available() > 0; });
            // Pump came back with nothing, so the transfer has ended, by completion, timeout or
            // cancel. The call returns with whatever was already copied.
            if (transfer->Available() == 0) break;
        }
        const size_t take = std::min<size_t>(Wanted - Got, transfer->Available());
        std::memcpy(Buffer + Got, transfer->Pending.data() + transfer->Consumed, take);
        transfer->Consumed += take;
        Got += static_cast<DWORD>(take);
        // Once every pending byte is taken, the buffer is emptied, so Pending does not keep the
        // whole download.
        if (transfer->Consumed == transfer->Pending.size()) {
            transfer->Pending.clear();
            transfer->Consumed = 0;
        }
        // Having taken bytes, lets a paused transfer continue once the buffer is below PauseAbove.
        Resume(*transfer);
        if (!WholeBuffer) break;
    }
    // A failure is reported only when nothing was copied. Bytes read before an error come back as
    // success, and the next call then gets 0 bytes and the error. Got 0 after a clean end answers
    // TRUE: the end of the data.
    if (Got == 0 && transfer->Done && transfer->Result != CURLE_OK)
        return Fail(Curl.EasyStrerror(transfer->Result));
    LastFailure.clear();
    return 1;
}

BOOL CopyText(const std::string& Text, void* Buffer, DWORD* BufferLength) {
    if (BufferLength == nullptr) return Fail("no buffer length");
    // needed counts the terminating zero. Example: "404" needs 4; a BufferLength of 3 fails and is
    // set to 4, while 4 copies all 4 bytes and sets it to 3, the length without the zero.
    const auto needed = static_cast<DWORD>(Text.size() + 1);
    if (Buffer == nullptr || *BufferLength < needed) {
        *BufferLength = needed;
        return Fail("buffer too short");
    }
    std::memcpy(Buffer, Text.c_str(), needed);
    *BufferLength = needed - 1;
    return 1;
}

// Turns nil arguments into an empty text, so neither std::string nor strcmp is given nil.
const char* OrEmpty(const char* Text) {
    return Text != nullptr ? Text : "";
}

} // namespace

bool InternetLibraryStartUp() {
    // Only raises the flag; CurlStarted loads libcurl when the first session is opened.
    Started = true;
    return true;
}

void InternetLibraryShutDown() {
    // Under the lock, cleans up libcurl's global state if it was initialised and resets CurlTried,
    // so the next start initialises it again. Handles still open are not touched.
    std::lock_guard guard(StartLock);
    if (CurlReady) Curl.GlobalCleanup();
    CurlReady = false;
    CurlTried = false;
    Started = false;
}

bool InternetLibraryStarted() {
    return Started;
}

// ProxyBypass and Flags are ignored.
HINTERNET InternetOpenA(const char* Agent, DWORD AccessType, const char* Proxy, const char*,
                        DWORD) {
    if (!Started) {
        Fail("the Internet library is not started");
        return nullptr;
    }
    if (!CurlStarted()) {
        Fail("libcurl could not be loaded or initialised");
        return nullptr;
    }
    auto* session = new TSession;
    session->Agent = OrEmpty(Agent);
    // The proxy is kept only for INTERNET_OPEN_TYPE_PROXY; any other access type gives a direct
    // session.
    if (AccessType == INTERNET_OPEN_TYPE_PROXY) session->Proxy = OrEmpty(Proxy);
    return session;
}

HINTERNET InternetConnectA(HINTERNET Internet, const char* ServerName, INTERNET_PORT ServerPort,
                           const char* UserName, const char* Password, DWORD Service, DWORD,
                           DWORD_PTR) {
    // dynamic_cast gives nil for a nil handle and for a handle of another kind, and both fail
    // here.
    auto* session = dynamic_cast<TSession*>(Internet);
    if (session == nullptr || ServerName == nullptr || *ServerName == 0 ||
        (Service != INTERNET_SERVICE_HTTP && Service != INTERNET_SERVICE_FTP)) {
        Fail("bad session, server or service");
        return nullptr;
    }
    auto* connection = new TConnection;
    // The connection copies the session's values rather than pointing to them, so it stays usable
    // after its session is closed.
    connection->ReceiveTimeoutMs = session->ReceiveTimeoutMs;
    connection->Cancelled = session->Cancelled;
    connection->Agent = session->Agent;
    connection->Proxy = session->Proxy;
    connection->Host = ServerName;
    connection->Port = ServerPort;
    connection->User = OrEmpty(UserName);
    connection->Password = OrEmpty(Password);
    connection->Service = Service;
    return connection;
}

HINTERNET HttpOpenRequestA(HINTERNET Connect, const char* Verb, const char* ObjectName,
                           const char* Version, const char*, const char**, DWORD Flags, DWORD_PTR) {
    auto* connection = dynamic_cast<TConnection*>(Connect);
    if (connection == nullptr || connection->Service != INTERNET_SERVICE_HTTP ||
        std::strcmp(OrEmpty(Verb), "GET") != 0 || ObjectName == nullptr) {
        Fail("bad connection, verb or object");
        return nullptr;
    }
    const bool secure = (Flags & INTERNET_FLAG_SECURE) != 0;
    // A slash is put before ObjectName only when it has none: "a b.png" gives the path
    // "/a%20b.png".
    const std::string url = std::string(secure ? "https://" : "http://") +
                            HostAndPort(*connection) + (ObjectName[0] == '/' ? "" : "/") +
                            Escaped(ObjectName);
    TTransfer* transfer = NewTransfer(*connection, url, "http,https");
    if (transfer == nullptr) {
        Fail("no transfer handle");
        return nullptr;
    }
    CURL* easy = transfer->Easy;
    Curl.EasySetopt(easy, CURLOPT_HTTPGET, 1L);
    // Any Version other than exactly "HTTP/1.0", nil included, gets HTTP/1.1.
    if (std::strcmp(OrEmpty(Version), "HTTP/1.0") == 0)
        Curl.EasySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    else
        Curl.EasySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Curl.EasySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    Curl.EasySetopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    // A secure request stays secure: its redirects may only lead to https.
    Curl.EasySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // The peer's certificate chain is verified, and level 2 requires the certificate to match the
    // host name.
    Curl.EasySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl.EasySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trusted authorities: the system's, or the bundle SSL_CERT_FILE names, as the openssl
    // and curl tools read it.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != 0)
        Curl.EasySetopt(easy, CURLOPT_CAINFO, bundle);
    // A proxy tunnel's answer is not the response.
    Curl.EasySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The header callback is set only for HTTP requests; an FTP transfer's Status stays 0.
    Curl.EasySetopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    Curl.EasySetopt(easy, CURLOPT_HEADERDATA, transfer);
    return transfer;
}

BOOL HttpSendRequestA(HINTERNET Request, const char*, DWORD, void*, DWORD) {
    auto* transfer = dynamic_cast<TTransfer*>(Request);
    // A transfer that has Added set was already sent, so each request is sent at most once. Extra
    // headers and a request body are ignored.
    if (transfer == nullptr || transfer->Added) return Fail("not a request to send");
    if (!Start(*transfer)) return Fail("the request cannot start");
    // The wait ends at the final headers or at the first body byte, whichever comes first.
    Pump(*transfer, [&] { return transfer->FinalHeaders() || transfer->Available() > 0; });
    if (transfer->Done && transfer->Result != CURLE_OK)
        return Fail(Curl.EasyStrerror(transfer->Result));
    // A transfer that ended without any status line fails here even when libcurl reported no
    // error.
    if (transfer->Status == 0) return Fail("no response");
    LastFailure.clear();
    return 1;
}

BOOL HttpQueryInfoA(HINTERNET Request, DWORD InfoLevel, void* Buffer, DWORD* BufferLength, DWORD*) {
    auto* transfer = dynamic_cast<TTransfer*>(Request);
    // Index is ignored, and only the two levels below are served.
    if (transfer == nullptr || transfer->Status == 0) return Fail("no response");
    if (InfoLevel == HTTP_QUERY_STATUS_CODE)
        return CopyText(std::to_string(transfer->Status), Buffer, BufferLength);
    if (InfoLevel == HTTP_QUERY_CONTENT_LENGTH) {
        const std::string* length = transfer->Header("content-length");
        if (length == nullptr) return Fail("no content length");
        return CopyText(*length, Buffer, BufferLength);
    }
    return Fail("information not kept");
}

BOOL InternetReadFile(HINTERNET File, void* Buffer, DWORD NumberOfBytesToRead,
                      DWORD* NumberOfBytesRead) {
    if (Buffer == nullptr || NumberOfBytesRead == nullptr) return Fail("no buffer");
    return ReadInto(File, static_cast<char*>(Buffer), NumberOfBytesToRead, *NumberOfBytesRead,
                    true);
}

// With IRF_NO_WAIT clear it fills the whole buffer; with it set it still waits for at least one
// byte, then returns what came. dwBufferLength is overwritten with the count even when the read
// fails.
BOOL InternetReadFileExA(HINTERNET File, INTERNET_BUFFERSA* BuffersOut, DWORD Flags, DWORD_PTR) {
    if (BuffersOut == nullptr || BuffersOut->lpvBuffer == nullptr) return Fail("no buffer");
    DWORD got = 0;
    const BOOL ok = ReadInto(File, static_cast<char*>(BuffersOut->lpvBuffer),
                             BuffersOut->dwBufferLength, got, (Flags & IRF_NO_WAIT) == 0);
    BuffersOut->dwBufferLength = got;
    return ok;
}

BOOL InternetQueryOptionA(HINTERNET Internet, DWORD Option, void* Buffer, DWORD* BufferLength) {
    if (Internet == nullptr || Buffer == nullptr || BufferLength == nullptr ||
        *BufferLength < sizeof(DWORD))
        return Fail("bad handle or buffer");
    DWORD value = 0;
    // The receive timeout can be read on any kind of handle; the security flags only on a transfer
    // that has started.
    if (Option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
        value = Internet->ReceiveTimeoutMs;
    } else if (Option == INTERNET_OPTION_SECURITY_FLAGS) {
        auto* transfer = dynamic_cast<TTransfer*>(Internet);
        char* url = nullptr;
        if (transfer == nullptr || !transfer->Added) return Fail("not a sent request");
        Curl.EasyGetinfo(transfer->Easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url != nullptr && std::strncmp(url, "https://", 8) == 0) value = SECURITY_FLAG_SECURE;
    } else {
        return Fail("option not kept");
    }
    std::memcpy(Buffer, &value, sizeof(value));
    *BufferLength = sizeof(value);
    return 1;
}

BOOL InternetSetOptionA(HINTERNET Internet, DWORD Option, void* Buffer, DWORD BufferLength) {
    // Only the receive timeout can be set. It applies to this handle and to handles made from it
    // afterwards, since they copy it when they are made.
    if (Internet == nullptr || Buffer == nullptr || BufferLength < sizeof(DWORD) ||
        Option != INTERNET_OPTION_RECEIVE_TIMEOUT)
        return Fail("option not settable");
    // Copied with memcpy, so Buffer needs no DWORD alignment.
    std::memcpy(&Internet->ReceiveTimeoutMs, Buffer, sizeof(DWORD));
    return 1;
}

BOOL InternetSetCancelCheck(HINTERNET Internet, std::function<bool()> Cancelled) {
    if (Internet == nullptr) return Fail("no handle");
    // Takes effect on this handle's next wait, because Pump reads the field on each round.
    Internet->Cancelled = std::move(Cancelled);
    return 1;
}

HINTERNET FtpOpenFileA(HINTERNET Connect, const char* FileName, DWORD Access, DWORD Flags,
                       DWORD_PTR) {
    auto* connection = dynamic_cast<TConnection*>(Connect);
    // Only an FTP connection, Access GENERIC_READ and Flags exactly FTP_TRANSFER_TYPE_BINARY are
    // accepted.
    if (connection == nullptr || connection->Service != INTERNET_SERVICE_FTP ||
        FileName == nullptr || Access != GENERIC_READ || Flags != FTP_TRANSFER_TYPE_BINARY) {
        Fail("only binary reads of a file are served");
        return nullptr;
    }
    const std::string url = "ftp://" + HostAndPort(*connection) + "/" + Escaped(FileName);
    TTransfer* transfer = NewTransfer(*connection, url, "ftp");
    if (transfer == nullptr || !Start(*transfer)) {
        // Deleting nil does nothing when NewTransfer failed; after a failed Start, the destructor
        // frees both handles.
        delete transfer;
        Fail("no transfer handle");
        return nullptr;
    }
    // The server's answer to the retrieval decides whether the file opens.
    Pump(*transfer, [&] { return transfer->Available() > 0; });
    // A retrieval that ended with CURLE_OK but no bytes, as for an empty file, still opens a
    // handle.
    if (transfer->Done && transfer->Result != CURLE_OK) {
        Fail(Curl.EasyStrerror(transfer->Result));
        delete transfer;
        return nullptr;
    }
    LastFailure.clear();
    return transfer;
}

BOOL InternetCloseHandle(HINTERNET Internet) {
    if (Internet == nullptr) return Fail("no handle");
    // The virtual destructor frees any kind of handle; a transfer's destructor stops it. Closing a
    // session or connection leaves the handles made from it usable, since they hold copies.
    delete Internet;
    return 1;
}

BOOL InternetGetLastResponseInfoA(DWORD* Error, char* Buffer, DWORD* BufferLength) {
    // Error is always 0.
    if (Error != nullptr) *Error = 0;
    // Copied first, because a too-short buffer makes CopyText call Fail, which assigns
    // LastFailure.
    const std::string text = LastFailure;
    return CopyText(text, Buffer, BufferLength);
}
