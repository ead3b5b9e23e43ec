// The evaluation context: creation and release, the function, variable and
// namespace tables with their lookup callbacks, and the object cache.
#include "xpath_internal.h"

#include <cstring>

#include <orvex/xmlmemory.h>

using namespace orvex::xpath;

// A growable list of recycled objects.
struct ObjectList {
    xmlXPathObjectPtr *items;
    int number;
    int size;
};

struct _xmlXPathContextCache {
    ObjectList nodesets, strings, booleans, numbers, misc;
    int maxNodeset, maxString, maxBoolean, maxNumber, maxMisc;
};

namespace {

constexpr int kDefaultCacheLimit = 100;
// A recycled node-set object keeps its set only up to this many slots.
constexpr int kCachedSetSlots = 40;

bool listPush(ObjectList &list, xmlXPathObjectPtr obj) {
    if (list.items == nullptr) {
        list.items = static_cast<xmlXPathObjectPtr *>(xmlMalloc(10 * sizeof(xmlXPathObjectPtr)));
        if (list.items == nullptr) {
            memoryError(nullptr, "xmlPointerListCreate: allocating item\n");
            return false;
        }
        list.size = 10;
    } else if (list.number == list.size) {
        if (list.size > (1 << 28)) return false;
        void *grown = xmlRealloc(list.items, sizeof(xmlXPathObjectPtr) * 2 * static_cast<size_t>(list.size));
        if (grown == nullptr) {
            memoryError(nullptr, "xmlPointerListCreate: re-allocating item\n");
            return false;
        }
        list.items = static_cast<xmlXPathObjectPtr *>(grown);
        list.size *= 2;
    }
    list.items[list.number++] = obj;
    return true;
}

xmlXPathObjectPtr listPop(ObjectList &list) {
    if (list.number == 0) return nullptr;
    return list.items[--list.number];
}

void listFree(ObjectList &list) {
    for (int i = 0; i < list.number; i++) {
        xmlXPathObjectPtr obj = list.items[i];
        if (obj->nodeSet != nullptr) xmlXPathFreeNodeSet(obj->nodeSet);
        xmlFree(obj);
    }
    xmlFree(list.items);
    list = ObjectList{};
}

// Files obj (zero-filled, apart from a kept node set) in list when it has
// room, else in the miscellaneous list, else frees it.
void fileObject(xmlXPathContextCachePtr cache, ObjectList &list, int max,
                xmlXPathObjectPtr obj) {
    xmlNodeSetPtr keep = obj->nodeSet;
    std::memset(obj, 0, sizeof *obj);
    obj->nodeSet = keep;
    if (list.number < max && listPush(list, obj)) return;
    if (keep != nullptr) {
        xmlXPathFreeNodeSet(keep);
        obj->nodeSet = nullptr;
    }
    if (&list != &cache->misc && cache->misc.number < cache->maxMisc &&
        listPush(cache->misc, obj))
        return;
    xmlFree(obj);
}

xmlXPathObjectPtr takeFrom(xmlXPathContextPtr ctxt, ObjectList &list) {
    if (ctxt == nullptr || ctxt->cache == nullptr) return nullptr;
    xmlXPathObjectPtr obj = listPop(list);
    if (obj == nullptr) obj = listPop(ctxt->cache->misc);
    return obj;
}

void freeFunctionEntry(void *, const xmlChar *) {}

void freeVariableEntry(void *payload, const xmlChar *) {
    xmlXPathFreeObject(static_cast<xmlXPathObjectPtr>(payload));
}

void freeStringEntry(void *payload, const xmlChar *) { xmlFree(payload); }

// Function pointers travel through the hash table as data pointers.
void *functionAsData(xmlXPathFunction f) {
    void *p;
    static_assert(sizeof p == sizeof f);
    std::memcpy(&p, &f, sizeof p);
    return p;
}

xmlXPathFunction dataAsFunction(void *p) {
    xmlXPathFunction f;
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace

namespace orvex::xpath {

void freeCache(xmlXPathContextCachePtr cache) {
    if (cache == nullptr) return;
    listFree(cache->nodesets);
    listFree(cache->strings);
    listFree(cache->booleans);
    listFree(cache->numbers);
    listFree(cache->misc);
    xmlFree(cache);
}

void releaseObject(xmlXPathContextPtr ctxt, xmlXPathObjectPtr obj) {
    if (obj == nullptr) return;
    if (ctxt == nullptr || ctxt->cache == nullptr) {
        xmlXPathFreeObject(obj);
        return;
    }
    xmlXPathContextCachePtr cache = ctxt->cache;
    switch (obj->type) {
    case XML_XPATH_TYPE_NODESET:
    case XML_XPATH_TYPE_VALUE_TREE:
        if (obj->boolValue) {
            freeOwnedTree(obj);
            xmlXPathFreeNodeSet(obj->nodeSet);
            obj->nodeSet = nullptr;
            fileObject(cache, cache->misc, cache->maxMisc, obj);
            return;
        }
        if (obj->nodeSet != nullptr && obj->nodeSet->nodeCapacity <= kCachedSetSlots &&
            cache->nodesets.number < cache->maxNodeset) {
            xmlNodeSetPtr set = obj->nodeSet;
            for (int i = 0; i < set->nodeCount; i++) {
                xmlNodePtr n = set->nodeArray[i];
                if (n != nullptr && n->type == XML_NAMESPACE_DECL)
                    xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(n));
                set->nodeArray[i] = nullptr;
            }
            set->nodeCount = 0;
            fileObject(cache, cache->nodesets, cache->maxNodeset, obj);
            return;
        }
        xmlXPathFreeNodeSet(obj->nodeSet);
        obj->nodeSet = nullptr;
        fileObject(cache, cache->misc, cache->maxMisc, obj);
        return;
    case XML_XPATH_TYPE_STRING:
        xmlFree(obj->stringValue);
        fileObject(cache, cache->strings, cache->maxString, obj);
        return;
    case XML_XPATH_TYPE_BOOLEAN:
        fileObject(cache, cache->booleans, cache->maxBoolean, obj);
        return;
    case XML_XPATH_TYPE_NUMBER:
        fileObject(cache, cache->numbers, cache->maxNumber, obj);
        return;
    case XML_XPATH_TYPE_LOCATIONSET:
        freeLocationSet(static_cast<xmlLocationSetPtr>(obj->user));
        fileObject(cache, cache->misc, cache->maxMisc, obj);
        return;
    default:
        fileObject(cache, cache->misc, cache->maxMisc, obj);
        return;
    }
}

xmlXPathObjectPtr cacheNewNodeSet(xmlXPathContextPtr ctxt, xmlNodePtr node) {
    xmlXPathObjectPtr obj = ctxt != nullptr && ctxt->cache != nullptr
                                ? takeFrom(ctxt, ctxt->cache->nodesets)
                                : nullptr;
    if (obj == nullptr) return xmlXPathNewNodeSet(node);
    obj->type = XML_XPATH_TYPE_NODESET;
    if (obj->nodeSet == nullptr) {
        obj->nodeSet = xmlXPathNodeSetCreate(node);
        if (obj->nodeSet == nullptr) {
            xmlFree(obj);
            return nullptr;
        }
    } else if (node != nullptr && !nodeSetAppend(obj->nodeSet, node)) {
        xmlXPathFreeObject(obj);
        return nullptr;
    }
    return obj;
}

xmlXPathObjectPtr cacheWrapString(xmlXPathContextPtr ctxt, xmlChar *str) {
    xmlXPathObjectPtr obj = ctxt != nullptr && ctxt->cache != nullptr
                                ? takeFrom(ctxt, ctxt->cache->strings)
                                : nullptr;
    if (obj == nullptr) return xmlXPathWrapString(str);
    if (obj->nodeSet != nullptr) {
        xmlXPathFreeNodeSet(obj->nodeSet);
        obj->nodeSet = nullptr;
    }
    obj->type = XML_XPATH_TYPE_STRING;
    obj->stringValue = str;
    return obj;
}

xmlXPathObjectPtr cacheNewString(xmlXPathContextPtr ctxt, const xmlChar *str) {
    xmlChar *copy = xmlStrdup(str != nullptr ? str : BAD_CAST "");
    if (copy == nullptr) {
        memoryError(ctxt, "creating string object\n");
        return nullptr;
    }
    return cacheWrapString(ctxt, copy);
}

xmlXPathObjectPtr cacheNewBoolean(xmlXPathContextPtr ctxt, int value) {
    xmlXPathObjectPtr obj = ctxt != nullptr && ctxt->cache != nullptr
                                ? takeFrom(ctxt, ctxt->cache->booleans)
                                : nullptr;
    if (obj == nullptr) return xmlXPathNewBoolean(value);
    if (obj->nodeSet != nullptr) {
        xmlXPathFreeNodeSet(obj->nodeSet);
        obj->nodeSet = nullptr;
    }
    obj->type = XML_XPATH_TYPE_BOOLEAN;
    obj->boolValue = value != 0;
    return obj;
}

xmlXPathObjectPtr cacheNewFloat(xmlXPathContextPtr ctxt, double value) {
    xmlXPathObjectPtr obj = ctxt != nullptr && ctxt->cache != nullptr
                                ? takeFrom(ctxt, ctxt->cache->numbers)
                                : nullptr;
    if (obj == nullptr) return xmlXPathNewFloat(value);
    if (obj->nodeSet != nullptr) {
        xmlXPathFreeNodeSet(obj->nodeSet);
        obj->nodeSet = nullptr;
    }
    obj->type = XML_XPATH_TYPE_NUMBER;
    obj->numberValue = value;
    return obj;
}

}  // namespace orvex::xpath

extern "C" {

ORVEX_API xmlXPathContextPtr xmlXPathNewContext(xmlDocPtr doc) {
    auto ctxt = static_cast<xmlXPathContextPtr>(xmlMalloc(sizeof(xmlXPathContext)));
    if (ctxt == nullptr) {
        memoryError(nullptr, "creating context\n");
        return nullptr;
    }
    std::memset(ctxt, 0, sizeof *ctxt);
    ctxt->doc = doc;
    ctxt->contextSize = -1;
    ctxt->proximityPosition = -1;
    ctxt->functionTable = xmlHashCreate(0);
    if (ctxt->functionTable == nullptr) {
        memoryError(nullptr, "creating context\n");
        xmlFree(ctxt);
        return nullptr;
    }
    if (!registerCoreFunctions(ctxt)) {
        memoryError(nullptr, "creating context\n");
        xmlHashFree(ctxt->functionTable, nullptr);
        xmlFree(ctxt);
        return nullptr;
    }
    return ctxt;
}

ORVEX_API void xmlXPathFreeContext(xmlXPathContextPtr ctxt) {
    if (ctxt == nullptr) return;
    freeCache(ctxt->cache);
    xmlXPathRegisteredNsCleanup(ctxt);
    xmlXPathRegisteredFuncsCleanup(ctxt);
    xmlXPathRegisteredVariablesCleanup(ctxt);
    xmlFree(ctxt->tmpNsList);
    xmlResetError(&ctxt->lastError);
    xmlFree(ctxt);
}

ORVEX_API int xmlXPathContextSetCache(xmlXPathContextPtr ctxt, int active, int value,
                                      int options) {
    if (ctxt == nullptr) return -1;
    if (!active) {
        freeCache(ctxt->cache);
        ctxt->cache = nullptr;
        return 0;
    }
    if (ctxt->cache == nullptr) {
        auto cache = static_cast<xmlXPathContextCachePtr>(xmlMalloc(sizeof(xmlXPathContextCache)));
        if (cache == nullptr) {
            memoryError(ctxt, "creating object cache\n");
            return -1;
        }
        std::memset(cache, 0, sizeof *cache);
        cache->maxNodeset = cache->maxString = cache->maxBoolean = cache->maxNumber =
            cache->maxMisc = kDefaultCacheLimit;
        ctxt->cache = cache;
    }
    if (options == 0) {
        int limit = value < 0 ? kDefaultCacheLimit : value;
        xmlXPathContextCachePtr c = ctxt->cache;
        c->maxNodeset = c->maxString = c->maxBoolean = c->maxNumber = c->maxMisc = limit;
    }
    return 0;
}

// ---- functions ----

ORVEX_API int xmlXPathRegisterFuncNS(xmlXPathContextPtr ctxt, const xmlChar *name,
                                     const xmlChar *nsUri, xmlXPathFunction f) {
    if (ctxt == nullptr || name == nullptr) return -1;
    if (ctxt->functionTable == nullptr) {
        ctxt->functionTable = xmlHashCreate(0);
        if (ctxt->functionTable == nullptr) return -1;
    }
    if (f == nullptr)
        return xmlHashRemoveEntry2(ctxt->functionTable, name, nsUri, freeFunctionEntry);
    return xmlHashAddEntry2(ctxt->functionTable, name, nsUri, functionAsData(f)) < 0 ? -1 : 0;
}

ORVEX_API int xmlXPathRegisterFunc(xmlXPathContextPtr ctxt, const xmlChar *name,
                                   xmlXPathFunction f) {
    return xmlXPathRegisterFuncNS(ctxt, name, nullptr, f);
}

ORVEX_API void xmlXPathRegisterFuncLookup(xmlXPathContextPtr ctxt, xmlXPathFuncLookupFunc f,
                                          void *funcCtxt) {
    if (ctxt == nullptr) return;
    ctxt->functionLookup = f;
    ctxt->functionLookupData = funcCtxt;
}

ORVEX_API xmlXPathFunction xmlXPathFunctionLookupNS(xmlXPathContextPtr ctxt,
                                                    const xmlChar *name, const xmlChar *nsUri) {
    if (ctxt == nullptr || name == nullptr) return nullptr;
    if (ctxt->functionLookup != nullptr) {
        xmlXPathFunction f = ctxt->functionLookup(ctxt->functionLookupData, name, nsUri);
        if (f != nullptr) return f;
    }
    if (ctxt->functionTable == nullptr) return nullptr;
    return dataAsFunction(xmlHashLookup2(ctxt->functionTable, name, nsUri));
}

ORVEX_API xmlXPathFunction xmlXPathFunctionLookup(xmlXPathContextPtr ctxt, const xmlChar *name) {
    return xmlXPathFunctionLookupNS(ctxt, name, nullptr);
}

ORVEX_API void xmlXPathRegisteredFuncsCleanup(xmlXPathContextPtr ctxt) {
    if (ctxt == nullptr) return;
    xmlHashFree(ctxt->functionTable, nullptr);
    ctxt->functionTable = nullptr;
}

// ---- variables ----

ORVEX_API int xmlXPathRegisterVariableNS(xmlXPathContextPtr ctxt, const xmlChar *name,
                                         const xmlChar *nsUri, xmlXPathObjectPtr value) {
    if (ctxt == nullptr || name == nullptr) return -1;
    if (ctxt->variableTable == nullptr) {
        ctxt->variableTable = xmlHashCreate(0);
        if (ctxt->variableTable == nullptr) return -1;
    }
    if (value == nullptr)
        return xmlHashRemoveEntry2(ctxt->variableTable, name, nsUri, freeVariableEntry);
    return xmlHashUpdateEntry2(ctxt->variableTable, name, nsUri, value, freeVariableEntry) < 0
               ? -1
               : 0;
}

ORVEX_API int xmlXPathRegisterVariable(xmlXPathContextPtr ctxt, const xmlChar *name,
                                       xmlXPathObjectPtr value) {
    return xmlXPathRegisterVariableNS(ctxt, name, nullptr, value);
}

ORVEX_API void xmlXPathRegisterVariableLookup(xmlXPathContextPtr ctxt,
                                              xmlXPathVariableLookupFunc f, void *data) {
    if (ctxt == nullptr) return;
    ctxt->variableLookup = f;
    ctxt->variableLookupData = data;
}

ORVEX_API xmlXPathObjectPtr xmlXPathVariableLookup(xmlXPathContextPtr ctxt, const xmlChar *name) {
    if (ctxt == nullptr) return nullptr;
    if (ctxt->variableLookup != nullptr)
        return ctxt->variableLookup(ctxt->variableLookupData, name, nullptr);
    return xmlXPathVariableLookupNS(ctxt, name, nullptr);
}

ORVEX_API xmlXPathObjectPtr xmlXPathVariableLookupNS(xmlXPathContextPtr ctxt,
                                                     const xmlChar *name, const xmlChar *nsUri) {
    if (ctxt == nullptr) return nullptr;
    if (ctxt->variableLookup != nullptr) {
        xmlXPathObjectPtr v = ctxt->variableLookup(ctxt->variableLookupData, name, nsUri);
        if (v != nullptr) return v;
    }
    if (ctxt->variableTable == nullptr || name == nullptr) return nullptr;
    return xmlXPathObjectCopy(
        static_cast<xmlXPathObjectPtr>(xmlHashLookup2(ctxt->variableTable, name, nsUri)));
}

ORVEX_API void xmlXPathRegisteredVariablesCleanup(xmlXPathContextPtr ctxt) {
    if (ctxt == nullptr) return;
    xmlHashFree(ctxt->variableTable, freeVariableEntry);
    ctxt->variableTable = nullptr;
}

// ---- namespaces ----

ORVEX_API int xmlXPathRegisterNs(xmlXPathContextPtr ctxt, const xmlChar *prefix,
                                 const xmlChar *nsUri) {
    if (ctxt == nullptr || prefix == nullptr) return -1;
    if (ctxt->namespaceTable == nullptr) {
        ctxt->namespaceTable = xmlHashCreate(10);
        if (ctxt->namespaceTable == nullptr) return -1;
    }
    if (nsUri == nullptr)
        return xmlHashRemoveEntry(ctxt->namespaceTable, prefix, freeStringEntry);
    xmlChar *copy = xmlStrdup(nsUri);
    if (copy == nullptr) return -1;
    if (xmlHashUpdateEntry(ctxt->namespaceTable, prefix, copy, freeStringEntry) < 0) {
        xmlFree(copy);
        return -1;
    }
    return 0;
}

ORVEX_API const xmlChar *xmlXPathNsLookup(xmlXPathContextPtr ctxt, const xmlChar *prefix) {
    if (ctxt == nullptr || prefix == nullptr) return nullptr;
    if (xmlStrEqual(prefix, BAD_CAST "xml")) return XML_XML_NAMESPACE;
    if (ctxt->namespaces != nullptr) {
        for (int i = 0; i < ctxt->nsCount; i++) {
            xmlNsPtr ns = ctxt->namespaces[i];
            if (ns != nullptr && xmlStrEqual(ns->prefix, prefix)) return ns->href;
        }
    }
    if (ctxt->namespaceTable == nullptr) return nullptr;
    return static_cast<const xmlChar *>(xmlHashLookup(ctxt->namespaceTable, prefix));
}

ORVEX_API void xmlXPathRegisteredNsCleanup(xmlXPathContextPtr ctxt) {
    if (ctxt == nullptr) return;
    xmlHashFree(ctxt->namespaceTable, freeStringEntry);
    ctxt->namespaceTable = nullptr;
}

}  // extern "C"
