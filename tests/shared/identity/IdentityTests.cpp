/*
 * Exercises Identity::load and the KeyStore beneath it against real files in a scratch data
 * folder, then Identity::make on keys held in memory. The helpers plant files with chosen bytes
 * and modes and read back what is there afterwards, so a test can show both what load returned and
 * that it left the disk alone. The rule running through the store tests is that a missing item is
 * created once, while an item that exists but cannot be used gives no identity and is not
 * replaced. The key persists between loads, but the certificate around it is made anew, which is
 * why fingerprints are compared for equality and serials for difference.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "shared/identity/Identity.h"
#include "shared/identity/KeyStore.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/SPKI.h"
#include "shared/wire/Protocol.h"
#include "support/LogLines.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using BigNumber = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;

Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folder is forced to 0700 because load refuses a looser one, and a case about the file
// would then pass for the wrong reason. The temporary stream closes at the end of its statement,
// and the mode is set afterwards so that the process's umask has no say in it.
void writeFile(const fs::path& file, ByteView bytes, mode_t mode) {
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ::chmod(file.c_str(), mode);
}

// Only permission bits are kept, without the file type, so the result compares directly with
// values such as 0600. If stat fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Hidden files count too, so a leftover temporary file shows up even if its name starts with a
// dot. Subfolders count as one entry and are not entered.
std::size_t entriesIn(const fs::path& directory) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// The serial still belongs to the certificate; its bytes are copied out with their length, so a
// zero byte inside does not cut the string short.
std::string serialOf(const Identity& identity) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(identity.tls.certificate.get());
    return std::string(reinterpret_cast<const char*>(serial->data), static_cast<std::size_t>(serial->length));
}

// The stored form is 97 bytes: a 65-byte uncompressed public point (04, x, y) followed by the
// 32-byte private scalar. A failure yields no bytes, which the callers' later checks catch.
Bytes freshStoredKey() {
    const PKeyHandle key = P256Key::generate();
    return key ? P256Key::storedForm(key.get()).value_or(Bytes{}) : Bytes{};
}

// A curve point's x belongs to two y values, y and p - y, and the compact one is the smaller. With
// a toy p of 7, y = 3 passes because 7 - 3 = 4 is larger, while y = 4 fails. In the stored form y
// starts at byte 33, after the prefix byte and 32 bytes of x.
bool hasCompactY(ByteView stored) {
    BigNumber y(BN_bin2bn(stored.data() + 33, 32, nullptr));
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    BigNumber p(raw);
    BigNumber other(BN_new());
    BN_sub(other.get(), p.get(), y.get());
    return BN_cmp(y.get(), other.get()) <= 0;
}

// GoogleTest builds a new fixture object for each test, so no test sees keys stored by another.
class IdentityStore : public ::testing::Test {
protected:
    void SetUp() override { data.useAs("XDG_DATA_HOME"); }
    fs::path keys() const { return data.path() / "pravio/keys"; }

    Testing::ScratchDirectory data;
};

TEST_F(IdentityStore, FirstLoadStoresAKeyThatLaterLoadsKeep) {
    const auto first = Identity::load(keychainService, "host-key");
    ASSERT_TRUE(first);
    const fs::path file = keys() / "host-key";
    const Bytes stored = readFile(file);
    ASSERT_EQ(stored.size(), 97u);
    EXPECT_EQ(stored[0], 0x04);
    EXPECT_TRUE(hasCompactY(stored));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(keys()), 0700u);
    EXPECT_EQ(entriesIn(keys()), 1u) << "no temporary file is left behind";

    const auto second = Identity::load(keychainService, "host-key");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fingerprint, first->fingerprint);
    // A differing serial with an equal fingerprint shows that the second load kept the key but
    // made a new certificate.
    EXPECT_NE(serialOf(*second), serialOf(*first));
    EXPECT_EQ(readFile(file), stored) << "a later load never rewrites the item";

    const auto client = Identity::load(keychainService, "client-key");
    ASSERT_TRUE(client);
    EXPECT_NE(client->fingerprint, first->fingerprint);
}

// Loads the identity in a child process, as a later run of the program would, and reports its
// fingerprint and certificate serial.
std::optional<std::pair<Fingerprint, std::string>> loadInAnotherProcess(const char* account) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    // The child inherits the data folder chosen in SetUp, so it works on the same store as the
    // parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto identity = Identity::load(keychainService, account);
        if (identity) {
            const std::string serial = serialOf(*identity);
            // The fingerprint goes first because its length is fixed at 32 bytes; the parent can
            // then take the rest as the serial without a separator. If load fails nothing is
            // written, and the parent sees an empty stream.
            [[maybe_unused]] auto a =
                ::write(fds[1], identity->fingerprint.data(), identity->fingerprint.size());
            [[maybe_unused]] auto b = ::write(fds[1], serial.data(), serial.size());
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string received;
    char chunk[256];
    // The loop ends when the last write end closes, which is why the parent closes its own copy
    // first; otherwise read would wait forever. Reading before waitpid also keeps a child from
    // blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Anything up to 32 bytes lacks at least the serial, so it counts as a failed load.
    if (received.size() <= 32) {
        return std::nullopt;
    }
    Fingerprint fingerprint{};
    std::copy(received.begin(), received.begin() + 32, fingerprint.begin());
    return std::pair{fingerprint, received.substr(32)};
}

TEST_F(IdentityStore, IdentityPersistsAcrossRuns) {
    const auto first = loadInAnotherProcess("host-key-synthetic");
    const auto second = loadInAnotherProcess("host-key-synthetic");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, second->first);
    EXPECT_NE(first->second, second->second);
    // The parent loads this account only after both children have exited, so the key it finds can
    // only have come from the disk.
    const auto here = Identity::load(keychainService, "host-key-synthetic");
    ASSERT_TRUE(here);
    EXPECT_EQ(here->fingerprint, first->first);
}

TEST_F(IdentityStore, IdentityHoldsOneKeyThroughout) {
    const Bytes stored = freshStoredKey();
    writeFile(keys() / "host-key", stored, 0600);
    const auto identity = Identity::load(keychainService, "host-key");
    ASSERT_TRUE(identity);
    ASSERT_TRUE(identity->tls);
    // The TLS part must hold the very same key object, not merely an equal one.
    EXPECT_EQ(identity->tls.privateKey, identity->privateKey);
    EXPECT_EQ(SPKI::fingerprint(identity->privateKey.get()), identity->fingerprint);
    EXPECT_EQ(SPKI::fingerprint(X509_get0_pubkey(identity->tls.certificate.get())), identity->fingerprint);
    EXPECT_EQ(X509_check_private_key(identity->tls.certificate.get(), identity->tls.privateKey.get()), 1);
    // Recomputes the fingerprint from the file alone: the first 65 bytes are the public point,
    // which is wrapped as an SPKI and hashed with SHA-256.
    EXPECT_EQ(SPKI::sha256(SPKI::wrap(ByteView(stored).first(65))), identity->fingerprint);
    EXPECT_EQ(P256Key::storedForm(identity->privateKey.get()), stored);
}

TEST_F(IdentityStore, UnusableItemGivesNoIdentityAndStaysAsItIs) {
    const Bytes good = freshStoredKey();
    ASSERT_EQ(good.size(), 97u);
    auto changed = [&](std::size_t index, std::uint8_t value) {
        Bytes bytes = good;
        bytes[index] = value;
        return bytes;
    };
    // Both halves are well formed here, but the scalar does not produce the point, so only a check
    // of one against the other can refuse it.
    Bytes otherScalar = good;
    const Bytes other = freshStoredKey();
    std::copy(other.begin() + 65, other.end(), otherScalar.begin() + 65);
    Bytes zeroScalar = good;
    std::fill(zeroScalar.begin() + 65, zeroScalar.end(), 0);
    Bytes longer = good;
    longer.push_back(0);
    Bytes offCurve = good;
    // Byte 40 lies inside y, so x and the prefix stay valid and only the curve equation is broken.
    offCurve[40] ^= 0x01;

    const struct {
        const char* name;
        Bytes contents;
        mode_t mode;
    } cases[] = {
        {"empty", {}, 0600},
        {"truncated", Bytes(good.begin(), good.end() - 1), 0600},
        {"one byte too many", longer, 0600},
        {"compressed prefix", changed(0, 0x02), 0600},
        {"point off the curve", offCurve, 0600},
        {"scalar of another key", otherScalar, 0600},
        {"zero scalar", zeroScalar, 0600},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, 0600},
        {"readable by others", good, 0644},
        {"writable by the group", good, 0620},
    };
    // The last two cases hold a good key, which leaves the file mode as the only ground for
    // refusal. Loading twice matters: had the first attempt replaced the bad item with a new key,
    // the second would succeed.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path file = keys() / "host-key";
        writeFile(file, item.contents, item.mode);
        EXPECT_FALSE(Identity::load(keychainService, "host-key"));
        EXPECT_FALSE(Identity::load(keychainService, "host-key")) << "keeps failing";
        EXPECT_EQ(readFile(file), item.contents);
        EXPECT_EQ(modeOf(file), item.mode);
        EXPECT_EQ(entriesIn(keys()), 1u);
        fs::remove(file);
    }
}

TEST_F(IdentityStore, AnItemThatCannotBeReadIsNeverReplaced) {
    // A folder where the key file should be.
    fs::create_directories(keys() / "host-key");
    EXPECT_FALSE(Identity::load(keychainService, "host-key"));
    EXPECT_TRUE(fs::is_directory(keys() / "host-key"));
    EXPECT_TRUE(fs::is_empty(keys() / "host-key"));

    // A file where the key folder should be.
    fs::remove_all(data.path() / "pravio");
    writeFile(keys(), Bytes{'x'}, 0600);
    EXPECT_FALSE(Identity::load(keychainService, "host-key"));
    EXPECT_EQ(readFile(keys()), Bytes{'x'});
}

// A key folder made earlier with a looser mode is refused like a key file others can read: its key
// is not used, no key is made in it, and it is left as it is.
TEST_F(IdentityStore, KeyFolderOthersCanReachIsRefused) {
    const Bytes stored = freshStoredKey();
    // Each mode leaves the owner full access and gives the group, others or both at least one
    // permission. The key file itself is 0600, so the refusal must come from the folder.
    for (const mode_t mode : {0755, 0750, 0711, 0707, 0770}) {
        SCOPED_TRACE(mode);
        Testing::LogLines log;
        writeFile(keys() / "host-key", stored, 0600);
        ::chmod(keys().c_str(), mode);
        EXPECT_FALSE(Identity::load(keychainService, "host-key"));
        EXPECT_FALSE(Identity::load(keychainService, "client-key")) << "no key is made there either";
        EXPECT_EQ(readFile(keys() / "host-key"), stored);
        EXPECT_EQ(entriesIn(keys()), 1u);
        EXPECT_EQ(modeOf(keys()), mode);
        // One line is expected for each of the two refused loads; the log object is created inside
        // the loop, so counts do not carry over between modes.
        EXPECT_EQ(log.matching("Keys: ").size(), 2u);
        fs::remove_all(keys());
    }
}

TEST_F(IdentityStore, AccountsThatAreNotPlainNamesAreRefused) {
    for (const char* account : {"", ".", "..", "../host-key", "keys/host-key", ".hidden"}) {
        SCOPED_TRACE(account);
        EXPECT_FALSE(Identity::load(keychainService, account));
    }
    EXPECT_FALSE(Identity::load("../elsewhere", "host-key"));
    EXPECT_FALSE(Identity::load(keychainService, "host-key", std::string_view("a/b")));
    // Refusal has to come before any folder is made, since even the top folder must not exist
    // afterwards.
    EXPECT_FALSE(fs::exists(data.path() / "pravio"));
}

TEST_F(IdentityStore, OtherServicesAndGroupsKeepTheirOwnItems) {
    const auto own = Identity::load(keychainService, "host-key");
    const auto other = Identity::load("org.example.other", "host-key");
    const auto grouped = Identity::load(keychainService, "host-key", std::string_view("group"));
    ASSERT_TRUE(own && other && grouped);
    EXPECT_NE(own->fingerprint, other->fingerprint);
    EXPECT_NE(own->fingerprint, grouped->fingerprint);
    // Another service or a group gets a subfolder of its own, while the default service keeps its
    // items directly in the key folder. The same account name can therefore exist in all three
    // places.
    EXPECT_TRUE(fs::is_regular_file(keys() / "org.example.other/host-key"));
    EXPECT_TRUE(fs::is_regular_file(keys() / "group/host-key"));
    EXPECT_EQ(Identity::load("org.example.other", "host-key")->fingerprint, other->fingerprint);
}

TEST_F(IdentityStore, AddingNeverOverwritesAnItem) {
    const KeyStore store(keys());
    EXPECT_EQ(store.read("client-key").status, KeyStore::Status::notFound);
    // The store takes arbitrary bytes; whether they form a key is decided above it, in
    // Identity::load. Two different values show which of the two adds survived.
    EXPECT_EQ(store.add("client-key", Bytes{1, 2, 3}), KeyStore::AddResult::added);
    EXPECT_EQ(store.add("client-key", Bytes{4, 5, 6}), KeyStore::AddResult::alreadyThere);
    const auto lookup = store.read("client-key");
    EXPECT_EQ(lookup.status, KeyStore::Status::found);
    EXPECT_EQ(lookup.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(entriesIn(keys()), 1u);
}

TEST(IdentityMake, RefusesKeysThatAreNotP256) {
    EXPECT_FALSE(Identity::make(nullptr));
    EXPECT_FALSE(Identity::make(std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-384"), EVP_PKEY_free)));
    EXPECT_FALSE(Identity::make(std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free)));
    // The accepted P-256 key goes through the same construction as the refused ones, so the
    // refusals above are due to the kind of key.
    const auto made = Identity::make(std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free));
    EXPECT_TRUE(made && made->tls);
}

}  // namespace
}  // namespace Pravio
