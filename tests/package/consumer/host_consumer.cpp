// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

#include <CBlock.h>
#include <CBlockRegistry.h>
#include <CDiagram.h>
#include <blockplugin.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

class Doubler : public CBlock {
public:
    Doubler()
    {
        addInPort(CPort(this, QStringLiteral("in"), PortDataFloat));
        addOutPort(CPort(this, QStringLiteral("out"), PortDataFloat));
    }
    CBlock *newBlock() const override { return new Doubler; }
    void execute() override
    {
        setOutPortValue(0, QString::number(2 * getInPortValue(0).toDouble()));
    }
};

int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    CDiagram diagram;
    auto *first = new Doubler;
    auto *second = new Doubler;
    check(diagram.addBlock(first, QStringLiteral("Doubler")), "the diagram takes a block");
    check(diagram.addBlock(second, QStringLiteral("Doubler")), "and another");
    // The link names each end by block uuid and port name, source first, so the names must match
    // those given in Doubler's constructor.
    check(diagram.link(
              { first->getUuid(), QStringLiteral("out"), second->getUuid(), QStringLiteral("in") }),
        "the diagram links them");
    // Only the first block gets a value by hand. It turns 1.5 into 3, the link carries that over,
    // and the second block makes it 6. A single tick reaches 6 only if first runs before second.
    first->setInPortValue(0, QStringLiteral("1.5"));
    diagram.tick();
    check(second->getOutPortValue(0) == QLatin1String("6"), "one tick runs both in order");
    check(qobject_cast<CDiagram *>(first->getDiagram()) == &diagram, "the meta-object is exported");

    CBlockRegistry registry;
    // What load() finds is not checked, so this passes whether or not plug-ins are present.
    registry.load();
    check(CBlockRegistry::installedPluginFolder().endsWith(QLatin1String("/plugins")),
        "the registry names its installed plug-in folder");
    check(QLatin1String(BLOCKMODEL_PLUGIN_IID) == QLatin1String("org.blockmodel.CBlock/1.0"),
        "the plug-in interface id is installed");

    std::printf("%s\n", failures ? "host consumer: FAILED" : "host consumer: ok");
    return failures ? 1 : 0;
}
