#pragma once
// Value kinds, parameter directions and error groups of the RFC protocol as the
// simulated system and the SDK layer both speak them. The numbers are the
// protocol's own, so type codes read from descriptions mean the same on both sides.
#include <string_view>

namespace zl::platform::sapsim {

enum class RfcType : int {
    Char = 0,
    Date = 1,
    Bcd = 2,
    Time = 3,
    Byte = 4,
    Table = 5,
    Num = 6,
    Float = 7,
    Int = 8,
    Int2 = 9,
    Int1 = 10,
    Structure = 17,
    DecF16 = 23,
    DecF34 = 24,
    String = 29,
    XString = 30,
    Int8 = 31,
};

enum class Direction : int { Import = 0x01, Export = 0x02, Changing = 0x03, Tables = 0x07 };

enum class ErrorGroup : int {
    Ok = 0,
    AbapApplicationFailure = 1,
    AbapRuntimeFailure = 2,
    LogonFailure = 3,
    CommunicationFailure = 4,
    ExternalRuntimeFailure = 5,
    ExternalApplicationFailure = 6,
    ExternalAuthorizationFailure = 7,
};

// The character-like kinds hold one character per position (CHAR, NUM, DATE, TIME).
constexpr bool isCharLike(RfcType t)
{
    return t == RfcType::Char || t == RfcType::Num || t == RfcType::Date || t == RfcType::Time;
}

std::string_view rfcTypeName(RfcType t);

} // namespace zl::platform::sapsim

namespace zl::platform::sapsim {

// Return codes of the protocol; the SDK layer hands them out unchanged.
enum class ReturnCode : int {
    Ok = 0,
    CommunicationFailure = 1,
    LogonFailure = 2,
    AbapRuntimeFailure = 3,
    AbapMessage = 4,
    AbapException = 5,
    Closed = 6,
    InvalidHandle = 13,
    ExternalFailure = 15,
    NotFound = 17,
    IllegalState = 19,
    InvalidParameter = 20,
    ConversionFailure = 22,
    BufferTooSmall = 23,
    TableMoveBof = 24,
    TableMoveEof = 25,
};

} // namespace zl::platform::sapsim
