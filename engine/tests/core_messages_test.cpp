// The catalogue's code tables and text conventions, and the file paths.
#include <gtest/gtest.h>

#include <string>

#include "engine/FilePath.h"
#include "engine/Messages.h"

namespace kp {
namespace {

// 62 bytes: a zero byte, 24 characters '0' and 37 zero bytes. The leading zero byte is built
// separately because "\0" directly before digits would be read as a longer octal escape.
TEST(CoreMessages, RequestTemplate)
{
    const std::string bytes(RequestTemplate.begin(), RequestTemplate.end());
    EXPECT_EQ(bytes, std::string(1, '\0') + "000000000000000000000000" + std::string(37, '\0'));
}

// A code is one character or two packed into 16 bits: 0x3132 is '1' followed by '2'. An unknown
// code is appended in decimal, so 0x3131 gives 12593.
TEST(CoreMessages, TransactionNames)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {' ', "SLETT AUT"},
        {'0', "VAREKJ\xD8P"},
        {'3', "KJ\xD8P OG KONTANT"},
        {'5', "OPPGJ\xD8R"},
        {'q', "BATCH TRANS"},
        {'r', "UKJENT TRANS114"},
        {'6', "UKJENT TRANS54"},
        {0x3030, "SKRIV UT LAGREDE"},
        {0x3132, "AVBRYT"},
        {0x3934, "KORTSTATUS"},
        {0x3131, "UKJENT TRANS12593"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransactionName(c.code), c.name) << c.code;
    }
}

// The loop runs upwards, so the accepted characters come out in code order. 'r' is accepted
// although the name table has no entry for it.
TEST(CoreMessages, AcceptedTransactionTypes)
{
    std::string accepted;
    for (int c = 0; c < 256; ++c) {
        if (IsTransactionType(c)) {
            accepted += static_cast<char>(c);
        }
    }
    EXPECT_EQ(accepted, " 01234589qr");
    // The low byte of 0x130 is '0', so a check that cut the code to 8 bits would accept it.
    EXPECT_FALSE(IsTransactionType(0x100 + '0')) << "the whole 16-bit code counts";
    EXPECT_TRUE(IsBatchType('q'));
    EXPECT_TRUE(IsBatchType('r'));
    EXPECT_FALSE(IsBatchType('0'));
}

// Numbers from 1 to 49 without a name are shown with two digits. 0, negative numbers and 50 or
// more give xx.
TEST(CoreMessages, IssuerNames)
{
    const struct {
        int n;
        const char* name;
    } cases[] = {
        {0, "UTSTEDER xx"},  {1, "bankaxept"}, {2, "UTSTEDER 02"},         {3, "VISA"},
        {7, "UTSTEDER 07"},  {25, "SENTRUMSGAVEKORT"}, {29, "UNIV PRESENTKORT"}, {36, "KJEDE-GAVEKORT"},
        {37, "UTSTEDER 37"}, {49, "UTSTEDER 49"}, {50, "UTSTEDER xx"},      {-1, "UTSTEDER xx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IssuerName(c.n), c.name) << c.n;
    }
    int named = 0;
    for (int n = 0; n < kIssuerCount; ++n) {
        if (IssuerTable[n].id > 0) {
            // The lookup goes by position, so a used row must stand at the index equal to its id.
            // Rows with id 0 are gaps.
            EXPECT_EQ(IssuerTable[n].id, n);
            EXPECT_LE(std::string(IssuerTable[n].name).size(), 16u);
            ++named;
        }
    }
    EXPECT_EQ(named, 24);
}

TEST(CoreMessages, LocalErrorKinds)
{
    EXPECT_EQ(LocalErrorFor(LOCAL_NOT_OPEN).errorCode, 107);
    EXPECT_STREQ(LocalErrorFor(LOCAL_NOT_OPEN).text, "Kommunikasjon ikke\ninitialisert");
    EXPECT_STREQ(LocalErrorFor(LOCAL_NOT_OPEN).display, "Brudd med terminal");
    EXPECT_TRUE(LocalErrorFor(LOCAL_LINE_BREAK).keepEarlierCode);
    EXPECT_TRUE(LocalErrorFor(LOCAL_SEND_FAILED).keepEarlierCode);
    EXPECT_FALSE(LocalErrorFor(LOCAL_MESSAGE_ERROR).keepEarlierCode);
    EXPECT_EQ(LocalErrorFor(LOCAL_TERMINAL_BUSY).errorCode, 144);
    EXPECT_STREQ(LocalErrorFor(LOCAL_TERMINAL_BUSY).display, "Terminal opptatt");
    EXPECT_EQ(LocalErrorFor(LOCAL_DATA_MISSING).errorCode, 151);
    // Kinds without an entry, negative ones included, share the general technical error.
    for (int kind : {0, 7, 8, -3}) {
        EXPECT_EQ(LocalErrorFor(kind).errorCode, 126) << kind;
        EXPECT_STREQ(LocalErrorFor(kind).display, "Teknisk feil");
    }
}

// Six ASCII brackets and bars stand for the Norwegian letters and become their Latin-1 codes.
// Other bytes pass unchanged, including 0xC6, which is already converted. The casts keep bytes
// from 0x80 up from turning negative.
TEST(CoreMessages, NationalCharacters)
{
    const std::string from = "[\\]{|}aZ\x80\xC6";
    const std::string to = "\xC6\xD8\xC5\xE6\xF8\xE5" "aZ\x80\xC6";
    for (std::size_t i = 0; i < from.size(); ++i) {
        EXPECT_EQ(NationalChar(static_cast<unsigned char>(from[i])), static_cast<unsigned char>(to[i])) << i;
    }
}

TEST(CoreMessages, ErrorCodeNames)
{
    EXPECT_STREQ(ErrorCodeName(ERR_BANK_MODE), "ERR_BANK_MODE");
    EXPECT_STREQ(ErrorCodeName(151), "ERR_DATA_MISSING");
    // A code without a name gives a null pointer, not an empty text, so callers have to test it
    // before printing.
    EXPECT_EQ(ErrorCodeName(115), nullptr);
    EXPECT_EQ(ErrorCodeName(146), nullptr);
}

// Directory and name may have 248 characters together, not counting the slash between them: 235
// and 13 fit, 236 and 13 do not. A missing, empty or overlong directory falls back to the name
// alone, with "./" in front when the last argument is 1.
TEST(CoreFilePath, JoinsOrFallsBackToTheBareName)
{
    EXPECT_EQ(BuildFilePath("/home/kp", "KaveloPAY.log", 0), "/home/kp/KaveloPAY.log");
    EXPECT_EQ(BuildFilePath("/home/kp/", "KaveloPAY.log", 0), "/home/kp/KaveloPAY.log");
    EXPECT_EQ(BuildFilePath("", "KaveloPAY.ini", 1), "./KaveloPAY.ini");
    EXPECT_EQ(BuildFilePath(nullptr, "KaveloPAY.log", 0), "KaveloPAY.log");
    const std::string name = "KaveloPAY.log";  // 13 characters
    const std::string fits(248 - name.size(), 'd');
    EXPECT_EQ(BuildFilePath(fits.c_str(), name.c_str(), 0), fits + "/" + name);
    const std::string tooLong(249 - name.size(), 'd');
    EXPECT_EQ(BuildFilePath(tooLong.c_str(), name.c_str(), 1), "./" + name);
}

}  // namespace
}  // namespace kp
