/*
 * Turns a check function into a complete libFuzzer program: a target's source file includes this
 * header and expands the macro once with the check's name. libFuzzer calls the initializer once
 * before the first input, and the scratch folder made there then serves every input of the
 * process. A check reports a broken property as text, which becomes an abort here, so that
 * libFuzzer sees a crash and keeps the input.
 */
#pragma once

// The libFuzzer entry points every target shares: a UTF-8 locale, a scratch folder in
// memory when possible, and one property check per input (see fuzz_checks.h).
#include "fuzz_checks.h"

#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>

// `check` must accept a QByteArray and a QString folder path and return a QString, empty on
// success. Expand this once per program, since the two extern "C" functions have fixed names.
// Inputs share one folder, so a check has to overwrite its files: input.json from the previous
// input is still there. QTemporaryDir replaces the XXXXXX, which keeps parallel fuzzers apart, and
// isValid() is false where /dev/shm cannot be used. The atexit handler removes the folder on a
// normal exit; abort() skips it, so the files of a failing input stay on disk.
#define BW_FUZZ_TARGET(check)                                                                                          \
    static QTemporaryDir* work_dir = nullptr;                                                                          \
                                                                                                                       \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                                                 \
    {                                                                                                                  \
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));                                              \
        work_dir = new QTemporaryDir(QStringLiteral("/dev/shm/bw-fuzz-XXXXXX"));                                       \
        if (!work_dir->isValid())                                                                                      \
            work_dir = new QTemporaryDir();                                                                            \
        std::atexit([] { delete work_dir; });                                                                          \
        return 0;                                                                                                      \
    }                                                                                                                  \
                                                                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)                                            \
    {                                                                                                                  \
        const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));                           \
        const QString problem = check(input, work_dir->path());                                                        \
        if (!problem.isEmpty()) {                                                                                      \
            std::fprintf(stderr, "check failed: %s\n", problem.toUtf8().constData());                                  \
            std::abort();                                                                                              \
        }                                                                                                              \
        return 0;                                                                                                      \
    }
