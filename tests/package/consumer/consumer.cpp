// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>

#include <cstdio>

namespace {

// Has no Q_OBJECT, so it shares CBlock's meta-object and this program needs no moc step.
class Source : public CBlock {
public:
    Source() { addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat)); }
    CBlock *newBlock() const override { return new Source; }
    void execute() override { setOutPortValue(0, QStringLiteral("1.5")); }
};

int failures = 0;

// Counts a failure and carries on, so one run reports every check that fails.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main()
{
    const Source prototype;
    // The caller owns the new block, which is why main deletes it after the last check.
    CBlock *block = prototype.newBlock();
    block->execute();

    check(block->isStart(), "a block with only an out-port is a start block");
    check(block->getOutPortValue(0) == QLatin1String("1.5"), "execute wrote the out-port");
    check(block->getOutPortShowName(QStringLiteral("out")) == QLatin1String("out"),
        "adding a port set its show name");
    check(block->getOutPort(QStringLiteral("out")).linkType() == PortLinkOut,
        "the out-port is stored as an output");
    // The cast refers to CBlock::staticMetaObject, so this line links only if the library exports
    // that symbol.
    check(qobject_cast<CBlock *>(block) == block, "the meta-object is exported");
    // QString(QChar(0)) has length one, so an empty string would not pass.
    check(CPort(nullptr).value() == QString(QChar(0)), "a new port holds a single NUL");
    delete block;

    std::printf("%s\n", failures ? "consumer: FAILED" : "consumer: ok");
    return failures ? 1 : 0;
}
