// The card-number rule of the logs, case by case: what must be masked on
// every link, and what must stay readable for support to trace a payment.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/CardMask.h"
#include "engine/MessageMask.h"
#include "engine/TerminalCom.h"

namespace kp::coretest {
namespace {

struct MaskCase {
    const char* name;
    std::string in;
    std::string out;
};

// Luhn-valid numbers of each length, all starting 4571 9912 3456.
const char* const kValidOfEachLength[] = {
    "4571991234564",    "45719912345677",    "457199123456780",     "4571991234567890",
    "45719912345678901", "457199123456789018", "4571991234567890126",
};

// The same numbers with their sixth digit changed: no span of their groups passes.
const char* const kInvalidOfEachLength[] = {
    "4571901234564",    "45719012345677",    "457190123456780",     "4571901234567890",
    "45719012345678901", "457190123456789018", "4571901234567890126",
};

// The number in groups of four from the left, joined by `separator`.
std::string Grouped(const std::string& digits, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (i > 0) {
            out += separator;
        }
        out += digits.substr(i, 4);
    }
    return out;
}

// Every digit but the last four starred, as a masked card number reads.
std::string Starred(const std::string& text)
{
    std::string out = text;
    std::size_t kept = 0;
    for (std::size_t i = out.size(); i > 0; --i) {
        char& c = out[i - 1];
        if (c >= '0' && c <= '9' && kept++ >= kKeptCardDigits) {
            c = kCardMaskChar;
        }
    }
    return out;
}

TEST(CoreCardMaskRule, EverySeparatorJoinsTheGroupsOfACardNumber)
{
    const std::vector<std::string> separators = {" ", "-", "  ", "\t", ".", "/", " - ", " / ", ". ", "\t\t"};
    for (std::size_t n = 0; n < std::size(kValidOfEachLength); ++n) {
        for (const std::string& separator : separators) {
            const std::string grouped = Grouped(kValidOfEachLength[n], separator);
            EXPECT_EQ(MaskCardNumbers("KORT " + grouped + "\n"), "KORT " + Starred(grouped) + "\n")
                << "[" << grouped << "]";
            // Failing the check: nothing tells it from other digits.
            const std::string invalid = Grouped(kInvalidOfEachLength[n], separator);
            EXPECT_EQ(MaskCardNumbers(invalid), invalid) << "[" << invalid << "]";
        }
    }
}

TEST(CoreCardMaskRule, CardNumbersGluedGroupedOrInPrintedGroupsAreMasked)
{
    const MaskCase cases[] = {
        {"Four blanks between groups", "4571    9912    3456    7890", "****    ****    ****    7890"},
        {"Groups of 4, 6 and 5 (15 digits)", "3782 822463 10005", "**** ****** *0005"},
        {"Groups of 4, 6 and 4 (14 digits)", "3056 930902 5904", "**** ****** 5904"},
        {"Groups of 2, 4, 4, 4 and 2", "45 7199 1234 5678 90", "** **** **** **78 90"},
        {"A group in front of the number", "102 4571 9912 3456 7890", "102 **** **** **** 7890"},
        {"Glued behind issuer digits", "015007450540900001249;", "01***************1249;"},
        {"Glued inside a group of a grouped run", "12 014222222222222 3", "12 01*********2222 3"},
        {"Whole in one group of a grouped run", "12345678 4571991234567890", "12345678 ************7890"},
        {"Glued to a time stamp is no time stamp", "202601011200007", "**********00007"},
        {"A 15-digit group that passes", "12345678 123456789012347", "12345678 ***********2347"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
    }
}

TEST(CoreCardMaskRule, CardNumbersPrintedInLongGroupsAreMaskedAsAWholeRun)
{
    // A group of more than six digits: masked only as the whole run, each
    // row Luhn-valid and then with its last digit changed.
    const MaskCase cases[] = {
        {"Groups of 8 and 8", "41111111 11111111", "******** ****1111"},
        {"Groups of 10 and 6", "4111111111 111111", "********** **1111"},
        {"Groups of 7 and 9 behind a word", "PAN 4111111 111111111", "PAN ******* *****1111"},
        {"Groups of 8 and 7 (15 digits)", "37828224 6310005", "******** ***0005"},
        {"Groups of 4 and 12", "5555-555555554444", "****-********4444"},
        {"Groups of 4 and 12 behind a tab", "KORT\t6011\t000990139424;", "KORT\t****\t********9424;"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskCardNumbers(c.in), c.out) << c.name;
        std::string invalid = c.in;
        const std::size_t last = invalid.find_last_of("0123456789");
        invalid[last] = invalid[last] == '9' ? '0' : static_cast<char>(invalid[last] + 1);
        EXPECT_EQ(MaskCardNumbers(invalid), invalid) << c.name << " (fails the check)";
    }
}

TEST(CoreCardMaskRule, IdsReferencesAmountsZerosAndTimeStampsStayReadable)
{
    // "inner window": a Luhn-valid 13-19 digit window starts or ends inside a
    // group, which no printed card number does; "whole": all the digits pass.
    const char* const cases[] = {
        // The simulator's terminal ids.
        "BAX: 111010-18500510",  // inner window
        "BAX: 111010-56789012",  // whole
        "BAX: 111010-18500511",  // fails
        // References.
        "REF:735 000017020012",  // inner windows
        "REF:735 000017020019",  // whole
        "REF:735 000010004170",  // fails
        "REF:031 000003",
        // Zero-padded amounts and runs of zeros.
        "AMT 00000012550 00000000000",  // inner windows
        "AMT 00000012500 00000012500",
        "0000000000000000",
        "00000000000000000000000",
        "00000000000000000001",
        "60110000000000000001",  // only windows starting with 0 pass
        // An 8-digit terminal id with a 15-digit merchant id.
        "12345678 123456789012345",  // windows across both pass
        "TID 12345678 MID 123456789012349",
        // Time stamps, glued and as date and time.
        "20260101120000",
        "20260101 120000",  // passes as 14 digits
        "20240229 235906",  // passes as 14 digits
        "20260101 120000 4571 9912 347",  // "120000 4571 9912 347" passes
        "LM;03;************1234;20260101120000;0;",
        // The rest of the simulator's receipts.
        "08/03/2006 09:17",
        "Servicekode: 000",
        "FEIL: 2141-01",
        "  1234567812345600",
        "Testprint linje 0046",
        "127.0.0.1:9500",
    };
    for (const char* text : cases) {
        EXPECT_EQ(MaskCardNumbers(text), text);
    }
    // Not a moment, so no time stamp: the span behind it is a card number.
    EXPECT_EQ(MaskCardNumbers("20260132 120000 4571 9912 347"), "20260132 ****** **** ***2 347");
}

TEST(CoreCardMaskRule, MaskingTwiceChangesNothing)
{
    const char* const cases[] = {
        "3782 822463 10005 2345 6789 01",
        "4571991234567890 1234 5678 9012 3456",
        "5007450540900001249 5007 4505 4090 0001 249",
        "******00078-1 4571 9912 3456 7890",
    };
    for (const char* text : cases) {
        const std::string once = MaskCardNumbers(text);
        EXPECT_EQ(MaskCardNumbers(once), once) << text;
    }
}

// ---------------------------------------------------------------- message dumps

std::string Dump(const std::string& bytes, MessageSource source, int offset = 0)
{
    return MaskMessageForLog(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                             source, offset);
}

// A terminal message as it arrives via ethernet: 'r', the frame's length,
// "ECR", the message, ";".
std::string ViaEthernet(const std::string& message)
{
    const std::size_t n = message.size() + 4;
    return std::string("r") + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) + "ECR" + message + ";";
}

TEST(CoreCardMaskDump, TheLineBeforeTheExpiryLineIsHiddenOnEveryLink)
{
    for (const char* card : {"4571991234567891", "4571991234567890"}) {  // fails, passes
        const std::string receipt = std::string("B '*VISA\n") + card + "\nGYLDIG TIL 02/2019\n\x0C";
        const std::string hidden = "VISA<0A>################<0A>GYLDIG TIL 02/2019<0A><0C>";
        EXPECT_EQ(Dump(receipt, MessageSource::Terminal), "B '*" + hidden) << card;
        EXPECT_EQ(CTerminalCom::MaskForLog(reinterpret_cast<const unsigned char*>(receipt.data()),
                                           static_cast<int>(receipt.size())),
                  "B '*" + hidden)
            << card;
        const std::string wrapped = Dump(ViaEthernet(receipt), MessageSource::Terminal, 6);
        EXPECT_EQ(wrapped, "r<00>2ECRB '*" + hidden + ";") << card;
    }
    // Also for the other keywords and a first line, behind the wrapper.
    EXPECT_EQ(Dump(ViaEthernet("D  03;X\nPAN 12345\nEXPIRY 12/30"), MessageSource::Terminal, 6),
              "r<00>\"ECRD  03;X<0A>#########<0A>EXPIRY 12/30;");
    EXPECT_EQ(Dump(ViaEthernet("BKORT 1234\nGYLDIG"), MessageSource::Terminal, 6), "r<00><15>ECRB#########<0A>GYLDIG;");
    // "GYLDIG" counts in a print message only, whatever the wrapper holds.
    EXPECT_EQ(Dump(ViaEthernet("D\n1234\nGYLDIG"), MessageSource::Terminal, 6), "r<00><11>ECRD<0A>1234<0A>GYLDIG;");
}

// A host request of the terminal: 'q', a byte, the bank host's address and
// port, the reply wait and framing, then the bytes for the host.
std::string HostRequest(const std::string& data)
{
    return std::string("q\x00\x7F\x00\x00\x01\x1F\x90\x1EY", 10) + data;
}

TEST(CoreCardMaskDump, PackedBcdCardNumbersInHostTrafficAreMaskedByTheirDigits)
{
    const struct {
        const char* name;
        std::string data;
        std::string dumped;
    } cases[] = {
        // 4571991234567890: the dump of the bytes would read back as the number.
        {"Sixteen digits", std::string("BCD:\x45\x71\x99\x12\x34\x56\x78\x90", 12), "BCD:<**><**><**><**><**><**>x<90>"},
        // 5007450540900001249 padded with F to whole bytes.
        {"Nineteen digits and a pad", std::string("\x50\x07\x45\x05\x40\x90\x00\x01\x24\x9F", 10),
         "<**><**><**><**><**><**><**><*1>$<9F>"},
        {"Glued behind a length", std::string("\x19\x50\x07\x45\x05\x40\x90\x00\x01\x24\x9F", 11),
         "<19><**><**><**><**><**><**><**><*1>$<9F>"},
        // 4571324554323332 packs to bytes that all read as text ("Eq2ET232"):
        // behind a binary byte it is a packed field all the same.
        {"Reads as text behind a binary byte", std::string("\x19\x45\x71\x32\x45\x54\x32\x33\x32", 9),
         "<19><**><**><**><**><**><**>32"},
        {"Fails the check", std::string("\x45\x71\x99\x12\x34\x56\x78\x91", 8), "Eq<99><12>4Vx<91>"},
        {"A time stamp", std::string("\x20\x26\x01\x01\x12\x00\x00", 7), " &<01><01><12><00><00>"},
        {"Zeros", std::string(12, '\0'), "<00><00><00><00><00><00><00><00><00><00><00><00>"},
    };
    // The header's address, port and wait are no card data.
    const std::string header = "q<00><7F><00><00><01><1F><90><1E>Y";
    for (const auto& c : cases) {
        EXPECT_EQ(Dump(HostRequest(c.data), MessageSource::Terminal), header + c.dumped) << c.name;
        // The bank host's reply, relayed to the terminal.
        EXPECT_EQ(Dump("r" + c.data, MessageSource::Engine), "r" + c.dumped) << c.name;
    }
    // A number padded with 0 in front to whole bytes (15 digits).
    EXPECT_EQ(Dump("r" + std::string("\x03\x78\x28\x22\x46\x31\x00\x05", 8), MessageSource::Engine),
              "r<0*><**><**><**><**><**><00><05>");
    // Card numbers as text in host traffic are masked as everywhere.
    EXPECT_EQ(Dump("r4571991234567890", MessageSource::Engine).find("4571"), std::string::npos);
    // Other messages carry no packed digits: a result's bytes are text.
    EXPECT_EQ(Dump(std::string("D  01\x45\x71\x99\x12;", 10), MessageSource::Terminal), "D  01Eq<99><12>;");
}

TEST(CoreCardMaskDump, TextAndUnalignedDigitsInHostTrafficAreNoPackedCardNumbers)
{
    // The bytes of ASCII text read as digits in their halves; text is left
    // to the text rule, which masks only a card number written out in it.
    const char* const texts[] = {
        "ISO8583 0200 PROC 000000 AMOUNT",
        "APPROVED 00 AUTH 123456",
        "ISO8583 0210 PAN 4571 9912 3456 7891 AMOUNT 000000012550",
        "DE002=4571991234567891;DE004=000000012550;",
    };
    const std::string header = "q<00><7F><00><00><01><1F><90><1E>Y";
    for (const std::string text : texts) {
        EXPECT_EQ(Dump(HostRequest(text), MessageSource::Terminal), header + text);
        EXPECT_EQ(Dump("r" + text, MessageSource::Engine), "r" + text);
    }
    EXPECT_EQ(Dump("rPAN 4571991234567890 OK", MessageSource::Engine), "rPAN ************7890 OK");
    // Packed digits start on a byte: the Luhn-valid 4111111111111111 from the
    // second half of 0x94 on is no number the host packed.
    const std::string unaligned("\x94\x11\x11\x11\x11\x11\x11\x11\x1F", 9);
    EXPECT_EQ(Dump("r" + unaligned, MessageSource::Engine), "r<94><11><11><11><11><11><11><11><1F>");

    // Random printable host bytes stay readable: of their characters fewer
    // than one in a hundred starred.
    std::mt19937 random(20261231);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::size_t characters = 0;
    std::size_t starred = 0;
    for (int message = 0; message < 200; ++message) {
        std::string bytes = "r";
        for (int i = 0; i < 400; ++i) {
            bytes += static_cast<char>(printable(random));
        }
        const std::string dump = Dump(bytes, MessageSource::Engine);
        characters += dump.size();
        const auto stars = [](const std::string& s) {
            return static_cast<std::size_t>(std::count(s.begin(), s.end(), kCardMaskChar));
        };
        starred += stars(dump) - stars(bytes);
    }
    EXPECT_LT(starred * 100, characters) << starred << " of " << characters << " starred";
}

}  // namespace
}  // namespace kp::coretest
