// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef PLUGINCALL_H
#define PLUGINCALL_H

#include <QString>

#include <exception>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

// A plug-in's code may throw anything. The kit catches it where it calls that code, so
// that no throw unwinds through the kit and its host; private to the host kit.
namespace pluginCall {

// What the exception \a error says, for a person to read.
inline QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        const QString text = QString::fromUtf8(exception.what());
        return text.isEmpty() ? QStringLiteral("an exception without a text") : text;
    } catch (...) {
        return QStringLiteral("an exception that is no std::exception");
    }
}

// Calls \a call; when it throws, calls \a failed with what the exception says and
// returns false. A thread's cancellation still unwinds it, as it must.
template <typename Call, typename Failed> bool guard(Call &&call, Failed &&failed)
{
    try {
        call();
        return true;
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind &) {
        throw;
#endif
    } catch (...) {
        failed(describe(std::current_exception()));
        return false;
    }
}

// As above, writing what the exception says to \a failure.
template <typename Call> bool guard(Call &&call, QString *failure)
{
    return guard(std::forward<Call>(call), [failure](const QString &text) { *failure = text; });
}

} // namespace pluginCall

#endif // PLUGINCALL_H
