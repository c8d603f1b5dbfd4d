// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// A shared library, but no Qt plug-in: it carries no plug-in metadata.
extern "C" __attribute__((visibility("default"))) int blockmodelPlainLibrary()
{
    return 42;
}
