// Helpers of the copy and DOM-wrapper tests: a dump of a subtree by
// expanded names (namespace name and local name, never prefixes), a check
// that every namespace a node refers to is declared in scope or saved by
// its document, random documents with well-formed namespaces, and a runner
// for work that must not need a deep stack.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tree_test_util.h"

namespace copytest {

using namespace treetest;

// Walks root's subtree in document order through the links, calling
// enter(n) before and leave(n) after each node's attributes and children.
// Entity references are not entered.
template <class Enter, class Leave>
void walk(xmlNodePtr root, Enter enter, Leave leave) {
    if (root == nullptr) return;
    xmlNodePtr cur = root;
    for (;;) {
        enter(cur);
        xmlNodePtr down = nullptr;
        if (cur->type == XML_ELEMENT_NODE && cur->properties != nullptr)
            down = reinterpret_cast<xmlNodePtr>(cur->properties);
        else if (cur->type != XML_ENTITY_REF_NODE)
            down = cur->children;
        if (down != nullptr) {
            cur = down;
            continue;
        }
        for (;;) {
            leave(cur);
            if (cur == root) return;
            if (cur->next != nullptr) {
                cur = cur->next;
                break;
            }
            xmlNodePtr parent = cur->parent;
            if (cur->type == XML_ATTRIBUTE_NODE && parent->children != nullptr) {
                cur = parent->children;
                break;
            }
            cur = parent;
        }
    }
}

inline std::string nsName(const xmlNs *ns) { return ns == nullptr ? "" : "{" + S(ns->href) + "}"; }

// The subtree as text with expanded names: elements as <{ns}name
// {ns}attr="value">...</>, text as is, other kinds by a short tag.
inline std::string expanded(xmlNodePtr root) {
    std::string out;
    walk(
        root,
        [&out](xmlNodePtr n) {
            switch (n->type) {
            case XML_ELEMENT_NODE: out += "<" + nsName(n->ns) + S(n->name); break;
            case XML_ATTRIBUTE_NODE: out += " " + nsName(n->ns) + S(n->name) + "=\""; break;
            case XML_TEXT_NODE: out += S(n->content); break;
            case XML_CDATA_SECTION_NODE: out += "[CDATA " + S(n->content) + "]"; break;
            case XML_COMMENT_NODE: out += "[!" + S(n->content) + "]"; break;
            case XML_PROCESSING_INSTRUCTION_NODE: out += "[?" + S(n->name) + " " + S(n->content) + "]"; break;
            case XML_ENTITY_REF_NODE: out += "&" + S(n->name) + ";"; break;
            default: out += "[" + std::to_string(n->type) + "]"; break;
            }
            if (n->type == XML_ELEMENT_NODE && n->properties == nullptr) out += ">";
        },
        [&out](xmlNodePtr n) {
            if (n->type == XML_ATTRIBUTE_NODE) {
                out += "\"";
                if (n->next == nullptr) out += ">";
            }
            if (n->type == XML_ELEMENT_NODE) out += "</>";
        });
    return out;
}

inline bool inSavedList(const xmlDoc *doc, const xmlNs *ns) {
    if (doc == nullptr) return false;
    for (const xmlNs *s = doc->savedNs; s != nullptr; s = s->next)
        if (s == ns) return true;
    return false;
}

// Every element and attribute namespace of the subtree is the declaration
// its prefix finds where it is used (or, with allowSaved, a record of the
// document's saved list); attributes use prefixed namespaces.
inline ::testing::AssertionResult namespacesInScope(xmlNodePtr root, bool allowSaved = true) {
    std::string problem;
    walk(
        root,
        [&](xmlNodePtr n) {
            if (!problem.empty()) return;
            if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return;
            xmlNsPtr ns = n->ns;
            if (ns == nullptr) return;
            xmlNodePtr at = n->type == XML_ATTRIBUTE_NODE ? n->parent : n;
            if (n->type == XML_ATTRIBUTE_NODE && ns->prefix == nullptr)
                problem = "attribute " + S(n->name) + " in a default namespace";
            else if (xmlStrEqual(ns->prefix, X("xml")) && xmlStrEqual(ns->href, XML_XML_NAMESPACE))
                return;
            else if (xmlSearchNs(n->doc, at, ns->prefix) != ns &&
                     !(allowSaved && inSavedList(n->doc, ns)))
                problem = "namespace of " + S(n->name) + " (prefix " + S(ns->prefix) +
                          ") is not the one in scope";
        },
        [](xmlNodePtr) {});
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

// Random documents whose namespaces are well formed: each element and
// attribute refers to the declaration its prefix finds. Prefixes are
// redeclared with other names, default namespaces come and go, and some
// declarations are repeated on descendants.
class RandomTree {
public:
    explicit RandomTree(unsigned seed) : rng_(seed) {}

    // A tree of about size elements under a new root of doc.
    xmlNodePtr build(xmlDocPtr doc, int size) {
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("root"), nullptr);
        xmlDocSetRootElement(doc, root);
        std::vector<xmlNodePtr> elements{root};
        for (int i = 0; i < size; i++) {
            xmlNodePtr parent = elements[pick(elements.size())];
            xmlNodePtr e = xmlNewDocNode(doc, nullptr, X(localNames[pick(3)]), nullptr);
            xmlAddChild(parent, e);
            if (pick(3) == 0) xmlAddChild(e, xmlNewDocText(doc, X("t")));
            int decls = static_cast<int>(pick(3));
            for (int d = 0; d < decls; d++) xmlNewNs(e, X(hrefs[pick(4)]), prefixOrDefault());
            if (pick(4) != 0) e->ns = useNamespace(e, prefixOrDefault(), false);
            int attrs = static_cast<int>(pick(3));
            for (int a = 0; a < attrs; a++) {
                const char *prefix = pick(2) == 0 ? nullptr : prefixes[pick(3)];
                xmlNsPtr ns = prefix != nullptr ? useNamespace(e, X(prefix), true) : nullptr;
                if (prefix != nullptr && ns == nullptr) continue;
                std::string name = "at" + std::to_string(a);
                xmlNewNsProp(e, ns, X(name.c_str()), X("v"));
            }
            elements.push_back(e);
        }
        return root;
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    static constexpr const char *prefixes[3] = {"a", "b", "c"};
    static constexpr const char *hrefs[4] = {"urn:1", "urn:2", "urn:3", "urn:4"};
    static constexpr const char *localNames[3] = {"x", "y", "z"};

    const xmlChar *prefixOrDefault() { return pick(4) == 0 ? nullptr : X(prefixes[pick(3)]); }

    // The declaration prefix finds at e, made on e (with a random name)
    // when the prefix is unbound; for an attribute, nullptr when its
    // prefix is redeclared on e with another name.
    xmlNsPtr useNamespace(xmlNodePtr e, const xmlChar *prefix, bool forAttr) {
        xmlNsPtr ns = xmlSearchNs(e->doc, e, prefix);
        if (ns != nullptr) return ns;
        ns = xmlNewNs(e, X(hrefs[pick(4)]), prefix);
        if (ns == nullptr && forAttr) return nullptr;
        return ns;
    }

    std::mt19937 rng_;
};

// Runs fn on a thread with a 512 KB stack: a recursion as deep as a tree of
// 100,000 levels overflows it.
inline void onSmallStack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<void *>(static_cast<const void *>(&fn))),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Counts the register and deregister callbacks of this thread while alive.
class CallbackCounter {
public:
    CallbackCounter() {
        registered = deregistered = 0;
        oldReg_ = xmlRegisterNodeDefault([](xmlNodePtr) { registered++; });
        oldDereg_ = xmlDeregisterNodeDefault([](xmlNodePtr) { deregistered++; });
    }
    ~CallbackCounter() {
        xmlRegisterNodeDefault(oldReg_);
        xmlDeregisterNodeDefault(oldDereg_);
    }
    static inline thread_local long registered = 0;
    static inline thread_local long deregistered = 0;

private:
    xmlRegisterNodeFunc oldReg_;
    xmlDeregisterNodeFunc oldDereg_;
};

}  // namespace copytest
