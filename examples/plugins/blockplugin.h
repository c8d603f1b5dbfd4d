#ifndef BLOCKPLUGIN_H
#define BLOCKPLUGIN_H

// The interface id under which the example plug-ins offer a prototype block as their
// root object; blockhost loads anything whose root object is a CBlock.
#define BLOCKMODEL_PLUGIN_IID "org.blockmodel.CBlock/1.0"

#endif // BLOCKPLUGIN_H
