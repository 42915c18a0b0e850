#pragma once
// The numbers and character codes that cross the control's interface: what
// the six operations return in retVal, what the result properties hold, and
// what startTransaction, startAdmin and setOptConfig take. The engine uses
// these same tables, so a host compares against exactly what it returns.
#include <cstdint>

namespace kp {

// ---------------------------------------------------------------- ErrorCode
// retVal of kpOpen, kpClose, cancelRequest, startAdmin, startTestCom and
// startTransaction: ERR_OK (0) when accepted, else the failure; a refused
// call brings no event. From 120 on, all but 129, 130, 147 and 150 occur
// only inside a result: after "Feilkode:" in the print text of a local
// result, or in a link error sent to the terminal. 115, 118 and 146 are not
// used.
enum ErrorCode : std::int32_t {
    ERR_OK = 0,
    ERR_LINK_CLOSED = 1,             // the terminal closed the TCP link (link error only)
    ERR_PORT_NOT_FOUND = 100,        // kpOpen: serial port does not exist
    ERR_PORT_OPEN = 101,             // kpOpen: opening the serial port failed otherwise
    ERR_SETUP_COMM = 102,            // kpOpen: setting the port's buffer sizes failed
    ERR_BUILD_DCB = 103,             // kpOpen: the port settings were refused
    ERR_SET_COMM_STATE = 104,        // kpOpen: applying the port settings failed
    ERR_SET_COMM_MASK = 105,         // kpOpen: setting the port's event mask failed
    ERR_THREAD = 106,                // kpOpen: the protocol thread could not start
    ERR_NOT_OPEN = 107,              // the link is not open (kpOpen first)
    ERR_BAD_VERSION = 108,           // kpOpen: `version` is not 6 characters
    ERR_ALREADY_OPEN = 109,          // kpOpen: the link is open already
    ERR_CLOSE_IN_BANK_MODE = 110,    // kpClose: refused while a request runs
    ERR_BAD_TRANS_TYPE = 111,        // startTransaction: type not in TransactionType
    ERR_BAD_MODE = 112,              // startTransaction: mode not in TransactionMode
    ERR_BAD_AMOUNT = 113,            // startTransaction: amount out of range
    ERR_BANK_MODE = 114,             // a request is under way (bank mode)
    ERR_CANCEL_SENT = 116,           // cancelRequest: a cancel is queued already
    ERR_NO_RESPONSE = 117,           // cancelRequest: the terminal has not answered yet
    ERR_NO_ENGINE = 119,             // no engine object
    ERR_WRITE = 120,                 // serial write failed
    ERR_OVERLAPPED_RESULT = 121,     // completing a serial read failed
    ERR_READ = 122,                  // starting a serial read failed
    ERR_LINE_BREAK = 123,            // no terminal message for 60 s in bank mode
    ERR_SEND_FAILED = 124,           // delivering a frame failed
    ERR_MESSAGE = 125,               // the terminal refused a frame three times
    ERR_TECHNICAL = 126,             // any other local error
    ERR_LINE = 127,                  // serial line error inside a frame
    ERR_CANCEL_LOCAL = 128,          // a cancel arrived outside bank mode
    ERR_HOST_THREAD = 129,           // kpOpen: the TCP link's thread could not start
    ERR_NO_IP_LINK = 130,            // kpOpen: no TCP link object
    ERR_SOCKET = 131,                // creating the socket failed
    ERR_CONNECT = 132,               // connect failed
    ERR_CONNECT_TIMEOUT = 133,       // connect not done within 10 s
    ERR_SELECT_WRITE = 134,          // waiting for the connect failed
    ERR_GETSOCKOPT = 135,            // reading the connect result failed
    ERR_CONNECT_FAILED = 136,        // the connect ended with an error
    ERR_DISCONNECT = 137,            // shutting the connection down failed
    ERR_SEND = 138,                  // send failed
    ERR_HOST_TIMEOUT = 139,          // no host reply within the wait
    ERR_SELECT_READ = 140,           // waiting for the reply failed
    ERR_CONNECTION_CLOSED = 141,     // the peer closed the connection
    ERR_CONNECTION_TIMED_OUT = 142,  // the connection timed out while receiving
    ERR_RECEIVE = 143,               // receive failed
    ERR_TERMINAL_BUSY = 144,         // a request while the bank-host link is up
    ERR_DIFFERENT_HOST = 145,        // a request for another host while connected
    ERR_BAD_IP_ADDRESS = 147,        // kpOpen: the terminal address is not a.b.c.d[:port]
    ERR_EVENT_SELECT = 148,          // registering for socket events failed
    ERR_TERMINAL_TIMEOUT = 149,      // no terminal reply within the wait on the TCP link
    ERR_BAD_TRANS_DATA = 150,        // startTransaction: TransData holds a byte outside 0x20..0x7F
    ERR_DATA_MISSING = 151,          // delete authorisation without TransData
};

// ---------------------------------------------------------------- ResultCode
// Property `result`: the character of the last result. Other characters
// that a terminal sends come through unchanged.
enum ResultCode : std::int16_t {
    RESULT_OK = ' ',       // accepted; the accumulator tells how
    RESULT_FAILED = '!',   // failed, declined or cancelled; also before any result
    RESULT_ADDAUTH = '"',  // accepted with additional authorisation
};

// ---------------------------------------------------------------- AccumulatorCode
// Property `accumulator`.
enum AccumulatorCode : std::int16_t {
    ACC_APPROVED = ' ',  // payment booked
    ACC_NONE = '0',      // nothing booked: before any result, local results, tests, administration
    ACC_OFFLINE = '"',   // approved offline
};

// ---------------------------------------------------------------- TransactionType
// startTransaction `transactionType`; any other gives ERR_BAD_TRANS_TYPE.
enum TransactionType : std::int16_t {
    TRANS_DELETE_AUTH = ' ',      // answered by the control itself; needs setTransData first
    TRANS_PURCHASE = '0',         // purchase
    TRANS_RETURN = '1',           // return of goods
    TRANS_REVERSAL = '2',         // reversal
    TRANS_PURCHASE_CASH = '3',    // purchase with cash withdrawal: amountTotal above amountPurchase
    TRANS_AUTHORISATION = '4',
    TRANS_SETTLEMENT = '5',
    TRANS_DEPOSIT = '8',
    TRANS_CASH_WITHDRAWAL = '9',
    TRANS_BATCH = 'q',            // batch: the TCP link stays up after an approval
    TRANS_BATCH_R = 'r',          // like TRANS_BATCH
};

// ---------------------------------------------------------------- TransactionMode
// startTransaction `mode`; any other gives ERR_BAD_MODE.
enum TransactionMode : std::int16_t {
    MODE_NORMAL = '0',
    MODE_1 = '1',         // sent as MODE_NORMAL while the previous transaction is unacknowledged
    MODE_TRAINING = '2',
};

// ---------------------------------------------------------------- AdminCode
// startAdmin `adminCode`: two ASCII digits in one 16-bit number, the first
// digit in the high byte ("10" is 0x3130). The control sends any code; these
// have names.
constexpr std::int16_t AdminCodeOf(char first, char second)
{
    return static_cast<std::int16_t>((static_cast<unsigned char>(first) << 8) | static_cast<unsigned char>(second));
}

enum AdminCode : std::int16_t {
    ADMIN_PRINT_STORED = AdminCodeOf('0', '0'),    // "00" print stored receipts
    ADMIN_LINE_CHECK = AdminCodeOf('0', '1'),      // "01" host line check
    ADMIN_RECONCILIATION = AdminCodeOf('1', '0'),  // "10" reconciliation
    ADMIN_CANCEL = AdminCodeOf('1', '2'),          // "12" cancel, as cancelRequest; no bank mode
    ADMIN_BALANCE = AdminCodeOf('1', '5'),         // "15" balance inquiry
    ADMIN_X_REPORT = AdminCodeOf('1', '6'),        // "16"
    ADMIN_Z_REPORT = AdminCodeOf('1', '7'),        // "17"
    ADMIN_SEND_STORED = AdminCodeOf('1', '8'),     // "18"
    ADMIN_TURNOVER = AdminCodeOf('1', '9'),        // "19"
    ADMIN_TRANS_STATUS = AdminCodeOf('9', '3'),    // "93"
    ADMIN_CARD_STATUS = AdminCodeOf('9', '4'),     // "94"
};

// ---------------------------------------------------------------- OptConfig
// setOptConfig `bitmap`, before kpOpen: a set bit turns its option on and
// nothing turns it off again; other bits are ignored.
enum OptConfig : std::int32_t {
    OPT_TERMINAL_HEADER = 1,  // the receipt's top text comes from the terminal
    OPT_SIVRA = 2,            // the Sivra serial protocol at 9600 baud
    OPT_VIA_ETHERNET = 4,     // TCP to the terminal; ignored together with OPT_SIVRA
    OPT_SPLIT_SIGNATURE = 8,  // with a signature receipt: printNormal ends before the tear-off
                              // line, printSignature before its "SIGNATUR" line
};

}  // namespace kp
