/*
 * parser.h: the parser context, its inputs and the SAX handler table.
 *
 * The XML parser, the HTML parser and the pull reader share these records.
 * Their fields are read directly by callers; their order is part of the
 * interface.
 */
#ifndef ORVEX_PARSER_H
#define ORVEX_PARSER_H

#include <orvex/xmlexports.h>
#include <orvex/xmlstring.h>
#include <orvex/tree.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlIO.h>
#include <orvex/encoding.h>
#include <orvex/valid.h>
#include <orvex/hash.h>
#include <orvex/dict.h>

ORVEX_BEGIN_DECLS

typedef void (*xmlParserInputDeallocate)(xmlChar *base);

/* One open input: a window of UTF-8 text with a current position. */
typedef struct _xmlParserInput xmlParserInput;
typedef xmlParserInput *xmlParserInputPtr;
struct _xmlParserInput {
    xmlParserInputBufferPtr inputBuffer;  /* feeds the window; NULL for strings */
    const char *fileName;                 /* file name or URI, NULL for memory */
    const char *directory;                /* directory of the file */
    const xmlChar *base;                  /* start of the window */
    const xmlChar *cur;                   /* current position */
    const xmlChar *end;                   /* end of the window */
    int length;                           /* length of a string input */
    int line;                             /* current line, from 1 */
    int column;                           /* current column in characters, from 1 */
    unsigned long consumedBytes;          /* bytes dropped from the window's front */
    xmlParserInputDeallocate releaseBase; /* called with base when freed */
    const xmlChar *declaredEncoding;
    const xmlChar *declaredVersion;
    int declaredStandalone;               /* -1 when not given */
    int inputId;                          /* unique within the process */
    /* Nonzero for the replacement text of an internal entity: its carriage
       returns came from character references and are kept as they are
       (end-of-line handling is for external input only); not part of the
       historical layout. */
    int keepCarriageReturns;
    /* The encoding (XML_CHAR_ENCODING_UTF8, _UTF16LE or _UTF16BE) of the
       byte-order mark passed over at the start, 0 without one; an encoding
       declaration must agree with it. Not part of the historical layout. */
    int byteOrderMark;
};

/* Position of one element in the source, kept when node info is recorded. */
typedef struct _xmlParserNodeInfo xmlParserNodeInfo;
typedef xmlParserNodeInfo *xmlParserNodeInfoPtr;
struct _xmlParserNodeInfo {
    const struct _xmlNode *node;
    unsigned long beginPos;
    unsigned long beginLine;
    unsigned long endPos;
    unsigned long endLine;
};

typedef struct _xmlParserNodeInfoSeq xmlParserNodeInfoSeq;
typedef xmlParserNodeInfoSeq *xmlParserNodeInfoSeqPtr;
struct _xmlParserNodeInfoSeq {
    unsigned long capacity;
    unsigned long count;
    xmlParserNodeInfo *entries;   /* sorted by node address */
};

typedef enum {
    XML_PARSER_EOF = -1,
    XML_PARSER_START = 0,
    XML_PARSER_MISC,
    XML_PARSER_PI,
    XML_PARSER_DTD,
    XML_PARSER_PROLOG,
    XML_PARSER_COMMENT,
    XML_PARSER_START_TAG,
    XML_PARSER_CONTENT,
    XML_PARSER_CDATA_SECTION,
    XML_PARSER_END_TAG,
    XML_PARSER_ENTITY_DECL,
    XML_PARSER_ENTITY_VALUE,
    XML_PARSER_ATTRIBUTE_VALUE,
    XML_PARSER_SYSTEM_LITERAL,
    XML_PARSER_EPILOG,
    XML_PARSER_IGNORE,
    XML_PARSER_PUBLIC_LITERAL
} xmlParserInputState;

typedef struct _xmlSAXHandler xmlSAXHandler;
typedef xmlSAXHandler *xmlSAXHandlerPtr;

/* The parser context: the one record every parse runs on. */
typedef struct _xmlParserCtxt xmlParserCtxt;
typedef xmlParserCtxt *xmlParserCtxtPtr;
struct _xmlParserCtxt {
    struct _xmlSAXHandler *saxHandler;   /* owned unless the thread's default table */
    void *callbackData;                  /* first argument of every callback */
    xmlDocPtr document;
    int isWellFormed;
    int substituteEntities;
    const xmlChar *xmlVersion;
    const xmlChar *declaredEncoding;
    int standalone;
    int htmlMode;

    xmlParserInputPtr input;             /* top of the input stack */
    int inputCount;
    int inputCapacity;
    xmlParserInputPtr *inputStack;

    xmlNodePtr currentNode;              /* top of the node stack */
    int nodeCount;
    int nodeCapacity;
    xmlNodePtr *nodeStack;

    int recordNodeInfo;
    xmlParserNodeInfoSeq nodeInfoSeq;

    int lastErrorCode;

    int hasExtSubset;
    int hasPEReferences;
    int inExternalEntity;

    int isValid;
    int validating;
    xmlValidCtxt validCtxt;

    xmlParserInputState state;
    int nextToken;

    char *baseDirectory;

    const xmlChar *currentName;          /* top of the name stack */
    int nameCount;
    int nameCapacity;
    const xmlChar **nameStack;

    long charCount;
    long scanIndex;

    int keepBlanks;
    int saxDisabled;

    int subsetState;                     /* 0 none, 1 internal, 2 external */
    const xmlChar *internalSubsetName;
    const xmlChar *externalSubsetSystemId;
    const xmlChar *externalSubsetPublicId;

    int *currentSpace;                   /* top of the xml:space stack */
    int spaceCount;
    int spaceCapacity;
    int *spaceStack;

    int entityDepth;
    xmlEntityPtr currentEntity;

    int charset;

    int textLength;
    int textCapacity;

    int pedantic;
    void *appPrivate;
    int loadSubsetFlags;
    int lineNumbers;
    void *localCatalogs;
    int recovery;
    int progressive;

    xmlDictPtr dict;
    const xmlChar **attrArray;
    int attrArrayCapacity;
    int useDocDict;
    const xmlChar *dictXml;
    const xmlChar *dictXmlns;
    const xmlChar *dictXmlNamespace;

    int sax2Mode;
    int nsCount;
    int nsCapacity;
    const xmlChar **nsStack;             /* pairs of prefix and URI */
    int *attrAllocFlags;
    void *elementInfoStack;
    xmlHashTablePtr defaultAttrs;
    xmlHashTablePtr specialAttrs;
    int isNsWellFormed;

    int options;
    int useDictNames;

    int freeElementCount;
    xmlNodePtr freeElements;
    int freeAttrCount;
    xmlAttrPtr freeAttrs;

    xmlError lastError;

    int parseMode;
    unsigned long entityCount;
    unsigned long entityBytes;
    /* Bytes produced by entity expansion in this parse (read by the
       amplification guard; not part of the historical layout). */
    unsigned long long expandedBytes;
    /* The text or CDATA node whose content the tree builder is extending
       in place (textLength, textCapacity); not part of the historical
       layout. */
    struct _xmlNode *textNode;
    /* Storage the tree builder carves node and attribute records from;
       private to the library, not part of the historical layout. */
    void *recordPool;
    /* The names this context interned last, in front of its dictionary;
       private to the library, not part of the historical layout. */
    void *nameCache;
};

/* The locator handed to setDocumentLocator. */
typedef struct _xmlSAXLocator xmlSAXLocator;
typedef xmlSAXLocator *xmlSAXLocatorPtr;
struct _xmlSAXLocator {
    const xmlChar *(*getPublicId)(void *ctx);
    const xmlChar *(*getSystemId)(void *ctx);
    int (*getLineNumber)(void *ctx);
    int (*getColumnNumber)(void *ctx);
};

struct _xmlElementContent;
struct _xmlEnumeration;

typedef xmlParserInputPtr (*resolveEntitySAXFunc)(void *ctx, const xmlChar *publicId,
                                                  const xmlChar *systemId);
typedef void (*internalSubsetSAXFunc)(void *ctx, const xmlChar *name,
                                      const xmlChar *externalId, const xmlChar *systemId);
typedef void (*externalSubsetSAXFunc)(void *ctx, const xmlChar *name,
                                      const xmlChar *externalId, const xmlChar *systemId);
typedef xmlEntityPtr (*getEntitySAXFunc)(void *ctx, const xmlChar *name);
typedef xmlEntityPtr (*getParameterEntitySAXFunc)(void *ctx, const xmlChar *name);
typedef void (*entityDeclSAXFunc)(void *ctx, const xmlChar *name, int type,
                                  const xmlChar *publicId, const xmlChar *systemId,
                                  xmlChar *content);
typedef void (*notationDeclSAXFunc)(void *ctx, const xmlChar *name,
                                    const xmlChar *publicId, const xmlChar *systemId);
typedef void (*attributeDeclSAXFunc)(void *ctx, const xmlChar *elem, const xmlChar *fullname,
                                     int type, int def, const xmlChar *defaultValue,
                                     struct _xmlEnumeration *tree);
typedef void (*elementDeclSAXFunc)(void *ctx, const xmlChar *name, int type,
                                   struct _xmlElementContent *content);
typedef void (*unparsedEntityDeclSAXFunc)(void *ctx, const xmlChar *name,
                                          const xmlChar *publicId, const xmlChar *systemId,
                                          const xmlChar *notationName);
typedef void (*setDocumentLocatorSAXFunc)(void *ctx, xmlSAXLocatorPtr loc);
typedef void (*startDocumentSAXFunc)(void *ctx);
typedef void (*endDocumentSAXFunc)(void *ctx);
typedef void (*startElementSAXFunc)(void *ctx, const xmlChar *name, const xmlChar **atts);
typedef void (*endElementSAXFunc)(void *ctx, const xmlChar *name);
typedef void (*referenceSAXFunc)(void *ctx, const xmlChar *name);
typedef void (*charactersSAXFunc)(void *ctx, const xmlChar *ch, int len);
typedef void (*ignorableWhitespaceSAXFunc)(void *ctx, const xmlChar *ch, int len);
typedef void (*processingInstructionSAXFunc)(void *ctx, const xmlChar *target,
                                             const xmlChar *data);
typedef void (*commentSAXFunc)(void *ctx, const xmlChar *value);
typedef void (*cdataBlockSAXFunc)(void *ctx, const xmlChar *value, int len);
typedef void (*warningSAXFunc)(void *ctx, const char *msg, ...);
typedef void (*errorSAXFunc)(void *ctx, const char *msg, ...);
typedef void (*fatalErrorSAXFunc)(void *ctx, const char *msg, ...);
typedef int (*isStandaloneSAXFunc)(void *ctx);
typedef int (*hasInternalSubsetSAXFunc)(void *ctx);
typedef int (*hasExternalSubsetSAXFunc)(void *ctx);
typedef void (*startElementNsSAX2Func)(void *ctx, const xmlChar *localname,
                                       const xmlChar *prefix, const xmlChar *URI,
                                       int nbNamespaces, const xmlChar **namespaces,
                                       int nbAttributes, int nbDefaulted,
                                       const xmlChar **attributes);
typedef void (*endElementNsSAX2Func)(void *ctx, const xmlChar *localname,
                                     const xmlChar *prefix, const xmlChar *URI);

/* Value of the initialized slot that marks a SAX2 table. */
#define XML_SAX2_MAGIC 0xDEEDBEAF

struct _xmlSAXHandler {
    internalSubsetSAXFunc internalSubset;
    isStandaloneSAXFunc isStandalone;
    hasInternalSubsetSAXFunc hasInternalSubset;
    hasExternalSubsetSAXFunc hasExternalSubset;
    resolveEntitySAXFunc resolveEntity;
    getEntitySAXFunc getEntity;
    entityDeclSAXFunc entityDecl;
    notationDeclSAXFunc notationDecl;
    attributeDeclSAXFunc attributeDecl;
    elementDeclSAXFunc elementDecl;
    unparsedEntityDeclSAXFunc unparsedEntityDecl;
    setDocumentLocatorSAXFunc setDocumentLocator;
    startDocumentSAXFunc startDocument;
    endDocumentSAXFunc endDocument;
    startElementSAXFunc startElement;
    endElementSAXFunc endElement;
    referenceSAXFunc reference;
    charactersSAXFunc characters;
    ignorableWhitespaceSAXFunc ignorableWhitespace;
    processingInstructionSAXFunc processingInstruction;
    commentSAXFunc comment;
    warningSAXFunc warning;
    errorSAXFunc error;
    fatalErrorSAXFunc fatalError;
    getParameterEntitySAXFunc getParameterEntity;
    cdataBlockSAXFunc cdataBlock;
    externalSubsetSAXFunc externalSubset;
    unsigned int initialized;    /* 0, 1 for a version-1 table, XML_SAX2_MAGIC */
    /* Read only when initialized is XML_SAX2_MAGIC. */
    void *appData;
    startElementNsSAX2Func startElementNs;
    endElementNsSAX2Func endElementNs;
    xmlStructuredErrorFunc structuredError;
};

/* The older 28-slot table kept in the per-thread settings. */
typedef struct _xmlSAXHandlerV1 xmlSAXHandlerV1;
typedef xmlSAXHandlerV1 *xmlSAXHandlerV1Ptr;
struct _xmlSAXHandlerV1 {
    internalSubsetSAXFunc internalSubset;
    isStandaloneSAXFunc isStandalone;
    hasInternalSubsetSAXFunc hasInternalSubset;
    hasExternalSubsetSAXFunc hasExternalSubset;
    resolveEntitySAXFunc resolveEntity;
    getEntitySAXFunc getEntity;
    entityDeclSAXFunc entityDecl;
    notationDeclSAXFunc notationDecl;
    attributeDeclSAXFunc attributeDecl;
    elementDeclSAXFunc elementDecl;
    unparsedEntityDeclSAXFunc unparsedEntityDecl;
    setDocumentLocatorSAXFunc setDocumentLocator;
    startDocumentSAXFunc startDocument;
    endDocumentSAXFunc endDocument;
    startElementSAXFunc startElement;
    endElementSAXFunc endElement;
    referenceSAXFunc reference;
    charactersSAXFunc characters;
    ignorableWhitespaceSAXFunc ignorableWhitespace;
    processingInstructionSAXFunc processingInstruction;
    commentSAXFunc comment;
    warningSAXFunc warning;
    errorSAXFunc error;
    fatalErrorSAXFunc fatalError;
    getParameterEntitySAXFunc getParameterEntity;
    cdataBlockSAXFunc cdataBlock;
    externalSubsetSAXFunc externalSubset;
    unsigned int initialized;
};

ORVEX_API void xmlInitParser(void);
ORVEX_API void xmlCleanupParser(void);

/* Option bits of xmlCtxtUseOptions and the read functions. */
typedef enum {
    XML_PARSE_RECOVER = 1 << 0,
    XML_PARSE_NOENT = 1 << 1,
    XML_PARSE_DTDLOAD = 1 << 2,
    XML_PARSE_DTDATTR = 1 << 3,
    XML_PARSE_DTDVALID = 1 << 4,
    XML_PARSE_NOERROR = 1 << 5,
    XML_PARSE_NOWARNING = 1 << 6,
    XML_PARSE_PEDANTIC = 1 << 7,
    XML_PARSE_NOBLANKS = 1 << 8,
    XML_PARSE_SAX1 = 1 << 9,
    XML_PARSE_XINCLUDE = 1 << 10,
    XML_PARSE_NONET = 1 << 11,
    XML_PARSE_NODICT = 1 << 12,
    XML_PARSE_NSCLEAN = 1 << 13,
    XML_PARSE_NOCDATA = 1 << 14,
    XML_PARSE_NOXINCNODE = 1 << 15,
    XML_PARSE_COMPACT = 1 << 16,
    XML_PARSE_OLD10 = 1 << 17,
    XML_PARSE_NOBASEFIX = 1 << 18,
    XML_PARSE_HUGE = 1 << 19,
    XML_PARSE_OLDSAX = 1 << 20
} xmlParserOption;

/* Contexts. A new context holds the calling thread's settings. */
ORVEX_API xmlParserCtxtPtr xmlNewParserCtxt(void);
ORVEX_API int xmlInitParserCtxt(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlClearParserCtxt(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlCtxtReset(xmlParserCtxtPtr ctxt);
ORVEX_API void xmlStopParser(xmlParserCtxtPtr ctxt);

/* The window of an input: grow by reading at least len more bytes, or
 * drop what was read and read len bytes. */
ORVEX_API int xmlParserInputGrow(xmlParserInputPtr in, int len);
ORVEX_API int xmlParserInputRead(xmlParserInputPtr in, int len);

/* Positions of elements, recorded when recordNodeInfo is set. */
ORVEX_API void xmlInitNodeInfoSeq(xmlParserNodeInfoSeqPtr seq);
ORVEX_API void xmlClearNodeInfoSeq(xmlParserNodeInfoSeqPtr seq);
ORVEX_API unsigned long xmlParserFindNodeInfoIndex(const xmlParserNodeInfoSeq *seq,
                                                   xmlNodePtr node);
ORVEX_API const xmlParserNodeInfo *xmlParserFindNodeInfo(const xmlParserCtxt *ctxt,
                                                         xmlNodePtr node);
ORVEX_API void xmlParserAddNodeInfo(xmlParserCtxtPtr ctxt, const xmlParserNodeInfo *info);

/* --- Entry points, options and fragments -------------------------------- */

/* Values of loadSubsetFlags. */
#define XML_DETECT_IDS 2
#define XML_COMPLETE_ATTRS 4
#define XML_SKIP_IDS 8

/* Applies option bits; returns the bits it does not handle, -1 without a
 * context. Bits accumulate in ctxt->options for the life of the context. */
ORVEX_API int xmlCtxtUseOptions(xmlParserCtxtPtr ctxt, int options);

/* Whole documents into trees. The document belongs to the caller; NULL
 * when it is not well formed (unless XML_PARSE_RECOVER) or the input
 * cannot be read. */
ORVEX_API xmlDocPtr xmlReadDoc(const xmlChar *cur, const char *URL, const char *encoding,
                               int options);
ORVEX_API xmlDocPtr xmlReadMemory(const char *buffer, int size, const char *URL,
                                  const char *encoding, int options);
ORVEX_API xmlDocPtr xmlReadFile(const char *filename, const char *encoding, int options);
ORVEX_API xmlDocPtr xmlReadFd(int fd, const char *URL, const char *encoding, int options);
ORVEX_API xmlDocPtr xmlReadIO(xmlInputReadFunc ioread, xmlInputCloseFunc ioclose,
                              void *ioctx, const char *URL, const char *encoding, int options);

/* The same on a caller-owned context, reset first and kept for reuse. */
ORVEX_API xmlDocPtr xmlCtxtReadDoc(xmlParserCtxtPtr ctxt, const xmlChar *cur, const char *URL,
                                   const char *encoding, int options);
ORVEX_API xmlDocPtr xmlCtxtReadMemory(xmlParserCtxtPtr ctxt, const char *buffer, int size,
                                      const char *URL, const char *encoding, int options);
ORVEX_API xmlDocPtr xmlCtxtReadFile(xmlParserCtxtPtr ctxt, const char *filename,
                                    const char *encoding, int options);
ORVEX_API xmlDocPtr xmlCtxtReadFd(xmlParserCtxtPtr ctxt, int fd, const char *URL,
                                  const char *encoding, int options);
ORVEX_API xmlDocPtr xmlCtxtReadIO(xmlParserCtxtPtr ctxt, xmlInputReadFunc ioread,
                                  xmlInputCloseFunc ioclose, void *ioctx, const char *URL,
                                  const char *encoding, int options);

/* Contexts over one kind of input each. */
ORVEX_API xmlParserCtxtPtr xmlCreateMemoryParserCtxt(const char *buffer, int size);
ORVEX_API xmlParserCtxtPtr xmlCreateDocParserCtxt(const xmlChar *cur);
ORVEX_API xmlParserCtxtPtr xmlCreateURLParserCtxt(const char *filename, int options);
ORVEX_API xmlParserCtxtPtr xmlCreateFileParserCtxt(const char *filename);
ORVEX_API xmlParserCtxtPtr xmlCreateIOParserCtxt(xmlSAXHandlerPtr sax, void *user_data,
                                                 xmlInputReadFunc ioread,
                                                 xmlInputCloseFunc ioclose, void *ioctx,
                                                 xmlCharEncoding enc);
ORVEX_API xmlParserCtxtPtr xmlCreateEntityParserCtxt(const xmlChar *URL, const xmlChar *ID,
                                                     const xmlChar *base);

/* Re-arms a context for push parsing: 0 on success, 1 on failure. */
ORVEX_API int xmlCtxtResetPush(xmlParserCtxtPtr ctxt, const char *chunk, int size,
                               const char *filename, const char *encoding);

/* Older entry points. */
ORVEX_API xmlDocPtr xmlParseDoc(const xmlChar *cur);
ORVEX_API xmlDocPtr xmlParseMemory(const char *buffer, int size);
ORVEX_API xmlDocPtr xmlParseFile(const char *filename);
ORVEX_API xmlDocPtr xmlRecoverDoc(const xmlChar *cur);
ORVEX_API xmlDocPtr xmlRecoverMemory(const char *buffer, int size);
ORVEX_API xmlDocPtr xmlRecoverFile(const char *filename);
ORVEX_API xmlDocPtr xmlSAXParseDoc(xmlSAXHandlerPtr sax, const xmlChar *cur, int recovery);
ORVEX_API xmlDocPtr xmlSAXParseMemory(xmlSAXHandlerPtr sax, const char *buffer, int size,
                                      int recovery);
ORVEX_API xmlDocPtr xmlSAXParseMemoryWithData(xmlSAXHandlerPtr sax, const char *buffer,
                                              int size, int recovery, void *data);
ORVEX_API xmlDocPtr xmlSAXParseFile(xmlSAXHandlerPtr sax, const char *filename, int recovery);
ORVEX_API xmlDocPtr xmlSAXParseFileWithData(xmlSAXHandlerPtr sax, const char *filename,
                                            int recovery, void *data);
ORVEX_API int xmlSAXUserParseFile(xmlSAXHandlerPtr sax, void *user_data, const char *filename);
ORVEX_API int xmlSAXUserParseMemory(xmlSAXHandlerPtr sax, void *user_data, const char *buffer,
                                    int size);
ORVEX_API void xmlSetupParserForBuffer(xmlParserCtxtPtr ctxt, const xmlChar *buffer,
                                       const char *filename);
ORVEX_API xmlDocPtr xmlParseEntity(const char *filename);
ORVEX_API xmlDocPtr xmlSAXParseEntity(xmlSAXHandlerPtr sax, const char *filename);
ORVEX_API int xmlParseExtParsedEnt(xmlParserCtxtPtr ctxt);

/* Well-balanced fragments and external entities parsed as content. The
 * list returned through lst belongs to the caller (free it with
 * xmlFreeNodeList). */
ORVEX_API int xmlParseBalancedChunkMemory(xmlDocPtr doc, xmlSAXHandlerPtr sax, void *user_data,
                                          int depth, const xmlChar *string, xmlNodePtr *lst);
ORVEX_API int xmlParseBalancedChunkMemoryRecover(xmlDocPtr doc, xmlSAXHandlerPtr sax,
                                                 void *user_data, int depth,
                                                 const xmlChar *string, xmlNodePtr *lst,
                                                 int recover);
ORVEX_API xmlParserErrors xmlParseInNodeContext(xmlNodePtr node, const char *data, int datalen,
                                                int options, xmlNodePtr *lst);
ORVEX_API int xmlParseExternalEntity(xmlDocPtr doc, xmlSAXHandlerPtr sax, void *user_data,
                                     int depth, const xmlChar *URL, const xmlChar *ID,
                                     xmlNodePtr *lst);
ORVEX_API int xmlParseCtxtExternalEntity(xmlParserCtxtPtr ctx, const xmlChar *URL,
                                         const xmlChar *ID, xmlNodePtr *lst);

/* Called, when installed, after the nodes of an external parsed entity
 * were added to the tree in place of a reference. */
typedef void (*xmlEntityReferenceFunc)(xmlEntityPtr ent, xmlNodePtr firstNode,
                                       xmlNodePtr lastNode);
ORVEX_API void xmlSetEntityReferenceFunc(xmlEntityReferenceFunc func);

/* The legacy feature interface. */
typedef enum {
    XML_WITH_THREAD = 1,
    XML_WITH_TREE = 2,
    XML_WITH_OUTPUT = 3,
    XML_WITH_PUSH = 4,
    XML_WITH_READER = 5,
    XML_WITH_PATTERN = 6,
    XML_WITH_WRITER = 7,
    XML_WITH_SAX1 = 8,
    XML_WITH_FTP = 9,
    XML_WITH_HTTP = 10,
    XML_WITH_VALID = 11,
    XML_WITH_HTML = 12,
    XML_WITH_LEGACY = 13,
    XML_WITH_C14N = 14,
    XML_WITH_CATALOG = 15,
    XML_WITH_XPATH = 16,
    XML_WITH_XPTR = 17,
    XML_WITH_XINCLUDE = 18,
    XML_WITH_ICONV = 19,
    XML_WITH_ISO8859X = 20,
    XML_WITH_UNICODE = 21,
    XML_WITH_REGEXP = 22,
    XML_WITH_AUTOMATA = 23,
    XML_WITH_EXPR = 24,
    XML_WITH_SCHEMAS = 25,
    XML_WITH_SCHEMATRON = 26,
    XML_WITH_MODULES = 27,
    XML_WITH_DEBUG = 28,
    XML_WITH_DEBUG_MEM = 29,
    XML_WITH_DEBUG_RUN = 30,
    XML_WITH_ZLIB = 31,
    XML_WITH_NONE = 99999
} xmlFeature;
ORVEX_API int xmlHasFeature(xmlFeature feature);
ORVEX_API int xmlGetFeaturesList(int *len, const char **result);
ORVEX_API int xmlGetFeature(xmlParserCtxtPtr ctxt, const char *name, void *result);
ORVEX_API int xmlSetFeature(xmlParserCtxtPtr ctxt, const char *name, void *value);

/* --- End of entry points ---------------------------------------------------- */

/* A DTD read on its own, through a handler table (or the default one), or
 * from an input buffer (always released). The DTD belongs to the caller. */
ORVEX_API xmlDtdPtr xmlParseDTD(const xmlChar *ExternalID, const xmlChar *SystemID);
ORVEX_API xmlDtdPtr xmlSAXParseDTD(xmlSAXHandlerPtr sax, const xmlChar *ExternalID,
                                   const xmlChar *SystemID);
ORVEX_API xmlDtdPtr xmlIOParseDTD(xmlSAXHandlerPtr sax, xmlParserInputBufferPtr input,
                                  xmlCharEncoding enc);

/* --- Push parsing --------------------------------------------------------- */

/* A context fed by xmlParseChunk. chunk (size bytes, may be NULL) is the
 * start of the document; with four bytes or more the encoding is detected
 * from it, otherwise once four bytes have arrived. With sax, the table is
 * copied and userData (when given) is handed to every callback. */
ORVEX_API xmlParserCtxtPtr xmlCreatePushParserCtxt(xmlSAXHandlerPtr sax, void *userData,
                                                   const char *chunk, int size,
                                                   const char *filename);
/* Appends size bytes and parses whatever is complete; terminate 1 ends the
 * document. Returns the context's last error code (0: none so far). */
ORVEX_API int xmlParseChunk(xmlParserCtxtPtr ctxt, const char *chunk, int size, int terminate);

/* --- End of push parsing ---------------------------------------------------- */

ORVEX_END_DECLS

#endif
