// The report messages of the input/output numbers of failed file and console
// operations.
#ifndef BRUMALOG_BASE_IO_MESSAGE_H_
#define BRUMALOG_BASE_IO_MESSAGE_H_

#include <string>

namespace brumalog {

/// The report message of an input/output number: the table's text, or
/// "Unknown Run-Time error : NNN" (zero-padded to at least three digits).
std::string IoMessage(int number);

}  // namespace brumalog

#endif  // BRUMALOG_BASE_IO_MESSAGE_H_
