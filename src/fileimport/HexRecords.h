#pragma once
// The line reader and record decoder shared by every Intel HEX and S-record parser. A parse
// hands each data record (absolute address and bytes) to a sink, which places it and may stop
// the parse with a result code.
#include <cstddef>
#include <cstdint>
#include <span>

namespace hexrec {

// Result codes of the parsers.
enum : int {
    kAddressOutside = 1,   // a data record's address lies in no window
    kTooLarge = 2,         // a region's used length exceeds its capacity
    kChecksum = 3,         // a record's checksum is wrong
    kFormat = 4,           // not a record of the format (no record mark, a number field that
                           // is not hexadecimal or runs past the end of its line, malformed
                           // record, characters after the checksum, a line longer than
                           // kMaxLineLength, anything but blanks after an end-of-file
                           // character 0x1A)
    kNoData = 5,           // the file ended (end record or end of text) without one data byte
    kEnd = 255,            // end record or end of file
};

// The longest line taken: the longest record (521 characters) and some trailing blanks.
inline constexpr int kMaxLineLength = 1024;

enum class TRecordFormat { IntelHex, SRecord };

class IRecordSink {
public:
    virtual ~IRecordSink() = default;
    // One data record. Returns 0 to go on, or the result code that ends the parse.
    virtual int data(std::uint32_t address, const std::uint8_t *bytes, int length) = 0;
};

// Parses the text of a whole file. lineNumber counts the lines read (after a failure: the
// 1-based number of the offending line). Line ends CR LF, LF or CR; empty lines are skipped; a
// line that begins with the end-of-file character 0x1A ends the parse like the end of the text,
// provided that only blanks, line ends and further 0x1A characters follow it. After a record's
// checksum only blanks (space, tab, 0x1A) may follow on its line.
//
// Intel HEX: every record's checksum is tested (two's complement of the byte sum); type 00 is
// data at the 16-bit address plus the base of the latest address record: an extended linear
// (04) base, or an extended segment (02) base within whose 64 KiB segment the offset wraps, as
// srec_cat and objcopy read them; 01 ends the parse; other types are skipped. S-records: "S" or
// "s", checksum (255 minus the byte sum) on every record; S1/S2/S3 are data, S7/S8/S9 end the
// parse, others are skipped. Data that runs past 0xFFFFFFFF goes on at address 0, as a
// separate piece for the sink (which normally finds no window there).
//
// A number field that is not hexadecimal or runs past the end of its line (a stray character,
// a one-digit checksum) is the format result of that line, like any other malformed record:
// what the sink took from the lines before it stays, and the line number names the line.
int ParseRecords(TRecordFormat format, std::span<const char> text, IRecordSink &sink,
                 int &lineNumber);

// The same on text that arrives in pieces (a file read in blocks). Each feed parses the
// complete lines of the text handed over; unless it is the last piece, the unfinished line at
// its end is left for the next feed, which must begin with it (*rest points to it).
class TRecordParser {
public:
    TRecordParser(TRecordFormat format, IRecordSink &sink, int &lineNumber);
    // 0: go on with the next piece; else the result code that ends the parse (also 255 for
    // the end record or a 0x1A line; the last piece gives 255 at its end).
    int feed(const char *text, const char *end, bool last, const char **rest);

private:
    TRecordFormat m_format;
    IRecordSink &m_sink;
    int &m_lineNumber;
    std::uint32_t m_base = 0;       // of the latest 02 or 04 record
    bool m_segmented = false;       // the latest was an 02 record
    bool m_afterEofMark = false;    // a 0x1A line was read: only blanks may follow
    std::uint64_t m_dataBytes = 0;  // data bytes handed to the sink
};

} // namespace hexrec
