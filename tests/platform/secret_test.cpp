/*
 * Tests a box that seals secrets with a key file kept in a given folder. protect returns a tagged
 * value without the clear text in it. unprotect reports opened, clear_text for untagged input,
 * which is passed through, or failed. Failures cover tampering, another folder's key, a malformed
 * or short body, and a missing key file.
 */
#include "platform/secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace {

TEST(Secret, ProtectsForTheUserAndReadsClearTextAsItStands) {
    temp_folder dir;
    // The key file is made under this folder; its mode is checked below.
    platform::secret_box box(dir.path() / "Quillmere" / "Tarnwell");
    const std::string password = "p@ss w'rd\\\"\xC3\xA9";
    std::string stored = box.protect(password);
    EXPECT_TRUE(platform::secret_box::is_protected(stored));
    EXPECT_EQ(stored.find(password), std::string::npos);
    EXPECT_NE(box.protect(password), stored);  // a fresh nonce every time

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "Quillmere" / "Tarnwell" / "key").c_str(), &st), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string clear;
    EXPECT_EQ(box.unprotect(stored, clear), platform::secret_status::opened);
    EXPECT_EQ(clear, password);
    // Another box over the same folder (another run of the programs) opens it too.
    EXPECT_EQ(platform::secret_box(dir.path() / "Quillmere" / "Tarnwell").unprotect(stored, clear),
              platform::secret_status::opened);

    // Text without the tag is taken as an old clear value and handed back unchanged.
    EXPECT_EQ(box.unprotect("old clear password", clear), platform::secret_status::clear_text);
    EXPECT_EQ(clear, "old clear password");
    // Empty input stays empty both ways, so an empty setting never turns into a sealed one.
    EXPECT_EQ(box.protect(""), "");
    EXPECT_EQ(box.unprotect("", clear), platform::secret_status::clear_text);
    EXPECT_EQ(clear, "");
}

TEST(Secret, AValueThatDoesNotOpenIsNeverUsed) {
    temp_folder dir;
    platform::secret_box box(dir.path() / "a");
    std::string stored = box.protect("secret");
    std::string clear = "x";
    std::string tampered = stored;
    // Changes one character near the end, picking a different letter either way so the text always
    // changes.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(box.unprotect(tampered, clear), platform::secret_status::failed);
    // The earlier "x" is cleared on failure, not left in place.
    EXPECT_EQ(clear, "");
    // Another user's key (another folder) does not open it.
    platform::secret_box other(dir.path() / "b");
    // Protecting something makes the other folder's own key file.
    other.protect("make a key");
    EXPECT_EQ(other.unprotect(stored, clear), platform::secret_status::failed);
    // The tag is right, but the body cannot be decoded.
    EXPECT_EQ(box.unprotect("tarnwell-secret-1:not base64!", clear),
              platform::secret_status::failed);
    // The tag alone, or too short to hold a sealed value.
    EXPECT_EQ(box.unprotect("tarnwell-secret-1:", clear), platform::secret_status::failed);
    EXPECT_EQ(box.unprotect("tarnwell-secret-1:AAAA", clear), platform::secret_status::failed);
    // No key file at all.
    EXPECT_EQ(platform::secret_box(dir.path() / "c").unprotect(stored, clear),
              platform::secret_status::failed);
}

}  // namespace
