// The HTML document record, which the tree builder needs in HTML mode
// before the HTML parser exists. It moves to the HTML parser with it.
#include <orvex/HTMLparser.h>
#include <orvex/encoding.h>
#include <orvex/xmlerror.h>
#include <orvex/xmlmemory.h>

extern "C" {

ORVEX_API xmlDocPtr htmlNewDocNoDtD(const xmlChar *URI, const xmlChar *ExternalID) {
    xmlDocPtr doc = xmlNewDoc(nullptr);
    if (doc == nullptr) {
        __xmlSimpleError(XML_DOMAIN_HTML, XML_ERR_NO_MEMORY, nullptr, nullptr,
                         "HTML document creation failed\n");
        return nullptr;
    }
    doc->type = XML_HTML_DOCUMENT_NODE;
    xmlFree(const_cast<xmlChar *>(doc->version));
    doc->version = nullptr;
    doc->standalone = 1;
    doc->charset = XML_CHAR_ENCODING_UTF8;
    doc->docProperties = XML_DOC_HTML | XML_DOC_USER_BUILT;
    if ((URI != nullptr || ExternalID != nullptr) &&
        xmlCreateIntSubset(doc, reinterpret_cast<const xmlChar *>("html"), ExternalID, URI) ==
            nullptr) {
        xmlFreeDoc(doc);
        __xmlSimpleError(XML_DOMAIN_HTML, XML_ERR_NO_MEMORY, nullptr, nullptr,
                         "HTML document creation failed\n");
        return nullptr;
    }
    return doc;
}

}
