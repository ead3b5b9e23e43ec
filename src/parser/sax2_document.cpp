// The tree builder's document-level callbacks: the document itself, the
// DTD subsets (loading the external one through the context's inputs),
// entity lookup and resolution, and the declarations of the subsets.

#include <cstring>

#include <orvex/HTMLparser.h>
#include <orvex/dict.h>
#include <orvex/encoding.h>
#include <orvex/entities.h>
#include <orvex/parserInternals.h>
#include <orvex/tree.h>
#include <orvex/uri.h>
#include <orvex/valid.h>
#include <orvex/xmlIO.h>
#include <orvex/xmlmemory.h>

#include "parser/parser_errors.h"
#include "parser/sax2_internal.h"

using orvex::parser::fatalErrStr;

namespace orvex::sax2 {
namespace {

// A fatal error of the builder: the parser's fatal convention, and the
// document is no longer valid either.
void builderFatal(xmlParserCtxtPtr ctxt, int code, const char *msg, const xmlChar *name) {
    fatalErrStr(ctxt, code, msg, name);
    ctxt->isValid = 0;
}

// The base that relative system identifiers resolve against: the current
// input's file name, else the context's base directory.
const xmlChar *resolutionBase(xmlParserCtxtPtr ctxt) {
    // The text of an internal entity belongs to the entity that refers to
    // it: the nearest open input with a location gives the base.
    for (int i = ctxt->inputCount - 1; i >= 0; i--) {
        // The walk goes from the newest input down. With a.xml at the bottom and an unnamed entity
        // text on top, the top entry is passed over and a.xml becomes the base.
        const xmlParserInput *in = ctxt->inputStack[i];
        if (in != nullptr && in->fileName != nullptr) return u(in->fileName);
    }
    // Reached when no open input has a file name. This can itself be NULL, and then there is no
    // base at all.
    return reinterpret_cast<const xmlChar *>(ctxt->baseDirectory);
}

// The subset the declaration callbacks fill, or NULL outside a subset.
xmlDtdPtr currentSubset(xmlParserCtxtPtr ctxt) {
    // Even inside a subset the result can be NULL, when there is no document or the document lacks
    // that subset. inSubset looks at the state alone, so the two answers can differ.
    if (ctxt->document == nullptr) return nullptr;
    if (ctxt->subsetState == 1) return ctxt->document->intSubset;
    if (ctxt->subsetState == 2) return ctxt->document->extSubset;
    return nullptr;
}

bool inSubset(const xmlParserCtxt *ctxt) { return ctxt->subsetState == 1 || ctxt->subsetState == 2; }

// Frees a string the context holds, unless its dictionary owns it.
void freeContextString(xmlParserCtxtPtr ctxt, const xmlChar *s) {
    if (s == nullptr) return;
    // Strings in the dictionary are released together with it. Passing one to xmlFree would
    // corrupt memory that other holders of the same string still use.
    if (ctxt->dict != nullptr && xmlDictOwns(ctxt->dict, s) == 1) return;
    xmlFree(const_cast<xmlChar *>(s));
}

// Gives a new entity the URI of its system identifier, resolved against
// the current base.
void setEntityUri(xmlParserCtxtPtr ctxt, xmlEntityPtr ent, const xmlChar *systemId) {
    // A URI that is already set is kept. Internal entities have no system identifier and leave
    // here, as does a declaration that yielded no entity.
    if (ent == nullptr || ent->uri != nullptr || systemId == nullptr) return;
    xmlChar *uri = xmlBuildURI(systemId, resolutionBase(ctxt));
    // A URI that cannot be built leaves the entity without one, as for an
    // identifier that is not a URI reference.
    ent->uri = uri;
}

void entityDeclared(xmlParserCtxtPtr ctxt, const xmlChar *name, int type,
                    const xmlChar *publicId, const xmlChar *systemId, const xmlChar *content,
                    const char *outside, int outsideCode) {
    xmlEntityPtr ent = nullptr;
    if (ctxt->subsetState == 1) {
        // The state picks the subset that receives the entity: 1 the internal, 2 the external. A
        // NULL result is reported in pedantic mode only and otherwise passes silently;
        // setEntityUri accepts the NULL.
        ent = xmlAddDocEntity(ctxt->document, name, type, publicId, systemId, content);
        if (ent == nullptr && ctxt->pedantic)
            orvex::parser::warningStr(ctxt, 107,
                                      "Entity(%s) already defined in the internal subset\n",
                                      name, nullptr);
    } else if (ctxt->subsetState == 2) {
        ent = xmlAddDtdEntity(ctxt->document, name, type, publicId, systemId, content);
        if (ent == nullptr && ctxt->pedantic)
            orvex::parser::warningStr(ctxt, 107,
                                      "Entity(%s) already defined in the external subset\n",
                                      name, nullptr);
    } else {
        builderFatal(ctxt, outsideCode, outside, name);
        return;
    }
    // The URI is resolved now because the base depends on the inputs open at this moment. Once the
    // declaring input is popped, the same relative identifier could resolve elsewhere.
    setEntityUri(ctxt, ent, systemId);
}

}  // namespace
}  // namespace orvex::sax2

using namespace orvex::sax2;

namespace orvex::sax2 {

// Finds a general entity by name, or returns NULL. Predefined entities win, but only outside the
// subsets; within one, the document's own tables are asked directly. In a standalone document an
// entity that turns up only with the standalone flag lifted is a fatal error, yet it is still
// returned.
xmlEntityPtr lookupEntity(xmlParserCtxtPtr ctxt, const xmlChar *name) {
    if (ctxt == nullptr || name == nullptr) return nullptr;
    if (ctxt->subsetState == 0) {
        xmlEntityPtr pre = xmlGetPredefinedEntity(name);
        if (pre != nullptr) return pre;
    }
    xmlDocPtr doc = ctxt->document;
    xmlEntityPtr ret;
    if (doc != nullptr && doc->standalone == 1) {
        if (ctxt->subsetState == 2) {
            // The flag is lowered for the lookup alone, because xmlGetDocEntity passes over the
            // external subset in a standalone document. While that subset itself is being read its
            // entities are legitimate, so no error is raised. The flag must be back at 1 before
            // returning.
            doc->standalone = 0;
            ret = xmlGetDocEntity(doc, name);
            doc->standalone = 1;
        } else {
            ret = xmlGetDocEntity(doc, name);
            if (ret == nullptr) {
                // The second lookup serves to tell an undeclared entity, which stays NULL without
                // an error here, from one declared only in the external subset, which gets error
                // 103.
                doc->standalone = 0;
                ret = xmlGetDocEntity(doc, name);
                doc->standalone = 1;
                if (ret != nullptr)
                    builderFatal(ctxt, 103,
                                 "Entity(%s) document marked standalone but requires external "
                                 "subset\n",
                                 name);
            }
        }
    } else {
        ret = xmlGetDocEntity(doc, name);
    }
    return ret;
}

}  // namespace orvex::sax2

extern "C" {

ORVEX_API void xmlSAX2StartDocument(void *ctx) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    ctxt->textNode = nullptr;
    // Text state left from an earlier document must not carry over, or new characters could be
    // added to a node of the old tree.
    endText(ctxt);
    if (ctxt->htmlMode) {
        // In HTML mode a document that already exists is reused; the XML branch creates a new one
        // on every call.
        if (ctxt->document == nullptr) ctxt->document = htmlNewDocNoDtD(nullptr, nullptr);
        if (ctxt->document == nullptr) {
            outOfMemory(ctxt, "xmlSAX2StartDocument");
            return;
        }
        ctxt->document->docProperties = XML_DOC_HTML;
        ctxt->document->parseFlags = ctxt->options;
    } else {
        xmlDocPtr doc = xmlNewDoc(ctxt->xmlVersion);
        if (doc == nullptr) {
            outOfMemory(ctxt, "xmlSAX2StartDocument");
            return;
        }
        doc->docProperties = (ctxt->options & XML_PARSE_OLD10) ? XML_DOC_OLD10 : 0;
        doc->parseFlags = ctxt->options;
        if (ctxt->declaredEncoding != nullptr) {
            doc->encoding = xmlStrdup(ctxt->declaredEncoding);
            if (doc->encoding == nullptr) {
                // The document is not yet attached to the context, so it has to be freed here.
                // ctxt->document is left unchanged by this failure.
                xmlFreeDoc(doc);
                outOfMemory(ctxt, "xmlSAX2StartDocument");
                return;
            }
        }
        doc->standalone = ctxt->standalone;
        // When names come from the dictionary, the tree points into it. The extra reference keeps
        // the dictionary alive for the document after the context has let go of its own.
        if (ctxt->useDictNames && ctxt->dict != nullptr) {
            doc->dict = ctxt->dict;
            xmlDictReference(ctxt->dict);
        }
        ctxt->document = doc;
    }
    xmlDocPtr doc = ctxt->document;
    // Shared by both modes. A URL that is already set is kept, and a failed conversion is reported
    // but leaves the document attached, just without a URL.
    if (doc->url == nullptr && ctxt->input != nullptr && ctxt->input->fileName != nullptr) {
        doc->url = xmlPathToURI(u(ctxt->input->fileName));
        if (doc->url == nullptr) outOfMemory(ctxt, "xmlSAX2StartDocument");
    }
}

ORVEX_API void xmlSAX2EndDocument(void *ctx) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    // The final checks cover what can be judged only once the whole document is known, such as ID
    // references. The &= lets them clear isValid but never restore it after an earlier failure.
    if (validatingWithSubset(ctxt))
        ctxt->isValid &= xmlValidateDocumentFinal(&ctxt->validCtxt, ctxt->document);
    xmlDocPtr doc = ctxt->document;
    if (doc == nullptr) return;
    // Applies when the document did not get its encoding at the start, for instance because none
    // was declared by then.
    if (doc->encoding == nullptr && ctxt->declaredEncoding != nullptr) {
        // The string moves to the document when both may free it alike;
        // a dictionary string the document does not share is copied.
        const xmlChar *enc = ctxt->declaredEncoding;
        // Three cases: a heap string moves, a dictionary string moves if the document shares that
        // dictionary, and a dictionary string of a document without it is copied, since the
        // document would otherwise free or outlive memory it does not own.
        bool dictString = ctxt->dict != nullptr && xmlDictOwns(ctxt->dict, enc) == 1;
        if (!dictString || doc->dict == ctxt->dict) {
            doc->encoding = enc;
            // Clearing the context's pointer completes the move. With both holders set, a heap
            // string would be freed twice.
            ctxt->declaredEncoding = nullptr;
        } else {
            doc->encoding = xmlStrdup(enc);
        }
    } else if (doc->encoding == nullptr && ctxt->inputStack != nullptr && ctxt->inputCount > 0 &&
               ctxt->inputStack[0]->declaredEncoding != nullptr) {
        // The last resort is the encoding recorded on the bottom input, the document entity
        // itself. The input keeps its string, so the document takes a copy.
        doc->encoding = xmlStrdup(ctxt->inputStack[0]->declaredEncoding);
    }
    if (doc->charset <= 0) doc->charset = ctxt->charset;
}

ORVEX_API int xmlSAX2IsStandalone(void *ctx) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    // Only the value 1 counts as standalone. Any other value, a missing document or a NULL context
    // gives 0.
    return ctxt != nullptr && ctxt->document != nullptr && ctxt->document->standalone == 1;
}

ORVEX_API int xmlSAX2HasInternalSubset(void *ctx) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    return ctxt != nullptr && ctxt->document != nullptr && ctxt->document->intSubset != nullptr;
}

ORVEX_API int xmlSAX2HasExternalSubset(void *ctx) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    return ctxt != nullptr && ctxt->document != nullptr && ctxt->document->extSubset != nullptr;
}

ORVEX_API void xmlSAX2InternalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                                     const xmlChar *SystemID) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || ctxt->document == nullptr) return;
    xmlDocPtr doc = ctxt->document;
    xmlDtdPtr old = doc->intSubset;
    if (old != nullptr) {
        // In HTML the first subset stays and a later one is ignored. In XML the later one replaces
        // it.
        if (ctxt->htmlMode) return;
        // Unlinking comes before freeing so that the document's child list does not keep a pointer
        // to the freed subset. The field is then cleared because xmlCreateIntSubset refuses a
        // document that already has one.
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(old));
        xmlFreeDtd(old);
        doc->intSubset = nullptr;
    }
    if (xmlCreateIntSubset(doc, name, ExternalID, SystemID) == nullptr)
        outOfMemory(ctxt, "xmlSAX2InternalSubset");
}

ORVEX_API void xmlSAX2ExternalSubset(void *ctx, const xmlChar *name, const xmlChar *ExternalID,
                                     const xmlChar *SystemID) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    if (ExternalID == nullptr && SystemID == nullptr) return;
    // Bit 8 only skips ID registration: it does not ask for loading.
    if (!ctxt->validating && (ctxt->loadSubsetFlags & ~8) == 0) return;
    if (!ctxt->isWellFormed || ctxt->document == nullptr) return;
    xmlSAXHandler *sax = ctxt->saxHandler;
    if (sax == nullptr || sax->resolveEntity == nullptr) return;
    // The call goes through the handler table rather than straight to xmlSAX2ResolveEntity, so an
    // application's own resolver decides what is read. A NULL input means the subset is skipped
    // without an error here. From this point on the input belongs to this function.
    xmlParserInputPtr input = sax->resolveEntity(ctxt->callbackData, ExternalID, SystemID);
    if (input == nullptr) return;
    xmlDocPtr doc = ctxt->document;
    // The subset must exist before parsing starts, since the declaration callbacks look it up in
    // the document. One that is already present is reused.
    if (doc->extSubset == nullptr && xmlNewDtd(doc, name, ExternalID, SystemID) == nullptr) {
        xmlFreeInputStream(input);
        outOfMemory(ctxt, "xmlSAX2ExternalSubset");
        return;
    }

    // The subset is read on an input stack of its own.
    xmlParserInputPtr oldInput = ctxt->input;
    // These fields are only copied so far. The allocation below can therefore fail and return
    // without anything to restore.
    int oldCount = ctxt->inputCount;
    int oldCapacity = ctxt->inputCapacity;
    xmlParserInputPtr *oldStack = ctxt->inputStack;
    int oldCharset = ctxt->charset;
    const xmlChar *oldEncoding = ctxt->declaredEncoding;
    auto *stack = static_cast<xmlParserInputPtr *>(xmlMalloc(5 * sizeof(xmlParserInputPtr)));
    if (stack == nullptr) {
        xmlFreeInputStream(input);
        outOfMemory(ctxt, "xmlSAX2ExternalSubset");
        return;
    }
    ctxt->inputStack = stack;
    ctxt->inputCount = 0;
    ctxt->inputCapacity = 5;
    ctxt->input = nullptr;
    // Emptied so that any value found here after parsing is known to come from the subset and not
    // from the document, whose own string is held in oldEncoding.
    ctxt->declaredEncoding = nullptr;
    // A refused push has released the input already.
    if (inputPush(ctxt, input) >= 0) {
        // Detection reads four bytes, so shorter input is left alone. It applies to input without
        // a buffer behind it.
        if (input->inputBuffer == nullptr && input->end - input->cur >= 4) {
            xmlCharEncoding enc = xmlDetectCharEncoding(input->cur, 4);
            if (enc != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(ctxt, enc);
        }
        // Without a name, resolutionBase would pass over this input, and relative identifiers
        // inside the subset would not resolve against the subset's own location.
        if (ctxt->input->fileName == nullptr && SystemID != nullptr)
            ctxt->input->fileName = reinterpret_cast<const char *>(xmlCanonicPath(SystemID));
        ctxt->input->line = 1;
        ctxt->input->column = 1;
        xmlParseExternalSubset(ctxt, ExternalID, SystemID);
    }
    xmlParserInputPtr done;
    while ((done = inputPop(ctxt)) != nullptr) xmlFreeInputStream(done);
    // Frees the context's current pointer rather than the local one, because a push during parsing
    // may have replaced the array by a larger one. The loop above has emptied it first, and it
    // ends at once if the push was refused.
    xmlFree(ctxt->inputStack);
    // An encoding declared by the subset's text declaration is the
    // subset's own.
    if (ctxt->declaredEncoding != nullptr) freeContextString(ctxt, ctxt->declaredEncoding);
    // From here the saved fields go back together. The stack pointer, count and capacity describe
    // one array, so restoring only some of them would make the next push or pop work on the wrong
    // memory.
    ctxt->declaredEncoding = oldEncoding;
    ctxt->inputStack = oldStack;
    ctxt->inputCount = oldCount;
    ctxt->inputCapacity = oldCapacity;
    ctxt->input = oldInput;
    ctxt->charset = oldCharset;
}

ORVEX_API xmlParserInputPtr xmlSAX2ResolveEntity(void *ctx, const xmlChar *publicId,
                                                 const xmlChar *systemId) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return nullptr;
    // A relative identifier becomes a full one first: "b.ent" met in "dir/a.xml" is loaded as
    // "dir/b.ent". The string is temporary and freed after the load.
    xmlChar *uri = xmlBuildURI(systemId, resolutionBase(ctxt));
    xmlParserInputPtr ret = xmlLoadExternalEntity(reinterpret_cast<const char *>(uri),
                                                  reinterpret_cast<const char *>(publicId), ctxt);
    xmlFree(uri);
    return ret;
}

ORVEX_API xmlEntityPtr xmlSAX2GetEntity(void *ctx, const xmlChar *name) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || name == nullptr) return nullptr;
    xmlEntityPtr ret = orvex::sax2::lookupEntity(ctxt, name);
    // Content is fetched only for external parsed entities without children, and only when
    // validating or substituting. Otherwise the entity is returned as declared.
    if (ret != nullptr && (ctxt->validating || ctxt->substituteEntities) &&
        ret->children == nullptr && ret->entityType == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
        // The content is needed now: fetch and parse the entity.
        xmlNodePtr children = nullptr;
        int status = xmlParseCtxtExternalEntity(ctxt, ret->uri, ret->externalId, &children);
        if (status != 0) {
            // A failed parse can leave a partial list, which nothing owns yet. The entity then
            // stays without children, validation is switched off for the rest of the parse, and
            // the caller gets NULL.
            xmlFreeNodeList(children);
            builderFatal(ctxt, 104, "Failure to process entity %s\n", name);
            ctxt->validating = 0;
            return nullptr;
        }
        if (children != nullptr) xmlAddChildList(reinterpret_cast<xmlNodePtr>(ret), children);
        // Marks the list as belonging to the entity, so that it is freed along with it and not
        // taken for nodes owned elsewhere.
        ret->ownsChildren = 1;
        if (ret->checkCount == 0) ret->checkCount = 1;
    }
    return ret;
}

ORVEX_API xmlEntityPtr xmlSAX2GetParameterEntity(void *ctx, const xmlChar *name) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return nullptr;
    return xmlGetParameterEntity(ctxt->document, name);
}

ORVEX_API void xmlSAX2EntityDecl(void *ctx, const xmlChar *name, int type,
                                 const xmlChar *publicId, const xmlChar *systemId,
                                 xmlChar *content) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    entityDeclared(ctxt, name, type, publicId, systemId, content,
                   "SAX.xmlSAX2EntityDecl(%s) called while not in subset\n", 104);
}

// The notation name travels in the content argument of entityDeclared, since an unparsed entity
// has no replacement text to store.
ORVEX_API void xmlSAX2UnparsedEntityDecl(void *ctx, const xmlChar *name,
                                         const xmlChar *publicId, const xmlChar *systemId,
                                         const xmlChar *notationName) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    entityDeclared(ctxt, name, XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, publicId, systemId,
                   notationName, "SAX.xmlSAX2UnparsedEntityDecl(%s) called while not in subset\n",
                   XML_ERR_INTERNAL_ERROR);
}

ORVEX_API void xmlSAX2ElementDecl(void *ctx, const xmlChar *name, int type,
                                  xmlElementContentPtr content) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    xmlDtdPtr subset = currentSubset(ctxt);
    if (!inSubset(ctxt)) {
        builderFatal(ctxt, XML_ERR_INTERNAL_ERROR,
                     "SAX.xmlSAX2ElementDecl(%s) called while not in subset\n", name);
        return;
    }
    xmlElementPtr elem = xmlAddElementDecl(&ctxt->validCtxt, subset, name,
                                           static_cast<xmlElementTypeVal>(type), content);
    // A declaration that could not be added makes the document invalid, but parsing goes on and
    // well-formedness is not touched.
    if (elem == nullptr) ctxt->isValid = 0;
    if (validatingWithSubset(ctxt))
        ctxt->isValid &= xmlValidateElementDecl(&ctxt->validCtxt, ctxt->document, elem);
}

// This callback owns the enumeration it is given. Each return before xmlAddAttributeDecl therefore
// frees tree, and that call takes it over, so it must not be freed afterwards.
ORVEX_API void xmlSAX2AttributeDecl(void *ctx, const xmlChar *elem, const xmlChar *fullname,
                                    int type, int def, const xmlChar *defaultValue,
                                    xmlEnumerationPtr tree) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr || fullname == nullptr) {
        xmlFreeEnumeration(tree);
        return;
    }
    if (xmlStrEqual(fullname, u("xml:id")) && type != XML_ATTR_ID) {
        // The wrong type for xml:id is reported, but isValid is put back, so this message alone
        // does not change the document's validity.
        int keep = ctxt->isValid;
        validityError(ctxt, 540, "xml:id : attribute type should be ID\n", fullname, elem);
        ctxt->isValid = keep;
    }
    if (!inSubset(ctxt)) {
        builderFatal(ctxt, XML_ERR_INTERNAL_ERROR,
                     "SAX.xmlSAX2AttributeDecl(%s) called while not in subset\n", fullname);
        xmlFreeEnumeration(tree);
        return;
    }
    xmlChar *prefix = nullptr;
    // Splits "xml:lang" into the prefix "xml" and the name "lang"; without a colon prefix stays
    // NULL. Both strings are separate allocations, released at the end.
    xmlChar *name = xmlSplitQName(ctxt, fullname, &prefix);
    if (name == nullptr) {
        xmlFreeEnumeration(tree);
        outOfMemory(ctxt, "xmlSAX2AttributeDecl");
        return;
    }
    // Set to 1 so that a 0 found after the call can only come from this declaration and not from
    // an earlier one. That 0 is then carried over to ctxt->isValid.
    ctxt->validCtxt.valid = 1;
    xmlAttributePtr attr = xmlAddAttributeDecl(
        &ctxt->validCtxt, currentSubset(ctxt), elem, name, prefix,
        static_cast<xmlAttributeType>(type), static_cast<xmlAttributeDefault>(def), defaultValue,
        tree);
    if (ctxt->validCtxt.valid == 0) ctxt->isValid = 0;
    if (attr != nullptr && validatingWithSubset(ctxt))
        ctxt->isValid &= xmlValidateAttributeDecl(&ctxt->validCtxt, ctxt->document, attr);
    xmlFree(prefix);
    xmlFree(name);
}

ORVEX_API void xmlSAX2NotationDecl(void *ctx, const xmlChar *name, const xmlChar *publicId,
                                   const xmlChar *systemId) {
    xmlParserCtxtPtr ctxt = contextOf(ctx);
    if (ctxt == nullptr) return;
    // One identifier is enough, either public or system. This check comes before the one for the
    // subset, so a declaration that breaks both rules reports the missing identifiers.
    if (publicId == nullptr && systemId == nullptr) {
        builderFatal(ctxt, 105, "SAX.xmlSAX2NotationDecl(%s) externalID or PublicID missing\n",
                     name);
        return;
    }
    if (!inSubset(ctxt)) {
        builderFatal(ctxt, 105, "SAX.xmlSAX2NotationDecl(%s) called while not in subset\n", name);
        return;
    }
    xmlNotationPtr nota =
        xmlAddNotationDecl(&ctxt->validCtxt, currentSubset(ctxt), name, publicId, systemId);
    if (nota == nullptr) ctxt->isValid = 0;
    // The check runs after the notation has been added and can only clear isValid, as with the
    // element and attribute declarations.
    if (validatingWithSubset(ctxt))
        ctxt->isValid &= xmlValidateNotationDecl(&ctxt->validCtxt, ctxt->document, nota);
}

}  // extern "C"
