// Peer evaluator for the differential test: evaluates each expression of a
// file against a document with the JDK's javax.xml.xpath and prints one
// line per expression in the format the test compares.
//
// Usage: java XPathPeer document.xml expressions.txt
// Each expression line is "K expr" with K one of N (node set: the nodes'
// paths, space separated), S (string), B (boolean), D (number, printed
// only when it is an integer). Failures print "error".
import java.io.BufferedReader;
import java.io.File;
import java.io.FileReader;
import java.util.Iterator;
import javax.xml.namespace.NamespaceContext;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.xpath.XPath;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

public class XPathPeer {
    static String path(Node n) {
        switch (n.getNodeType()) {
        case Node.DOCUMENT_NODE:
            return "";
        case Node.ATTRIBUTE_NODE: {
            org.w3c.dom.Attr a = (org.w3c.dom.Attr) n;
            return path(a.getOwnerElement()) + "/@" + a.getName();
        }
        default: {
            String step;
            short type = n.getNodeType();
            if (type == Node.ELEMENT_NODE) step = n.getNodeName();
            else if (type == Node.TEXT_NODE) step = "text()";
            else if (type == Node.COMMENT_NODE) step = "comment()";
            else if (type == Node.PROCESSING_INSTRUCTION_NODE) step = "pi()";
            else step = "?";
            int index = 1;
            for (Node s = n.getPreviousSibling(); s != null; s = s.getPreviousSibling())
                if (s.getNodeType() == type && (type != Node.ELEMENT_NODE || s.getNodeName().equals(n.getNodeName())))
                    index++;
            return path(n.getParentNode()) + "/" + step + "[" + index + "]";
        }
        }
    }

    public static void main(String[] args) throws Exception {
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        Document doc = f.newDocumentBuilder().parse(new File(args[0]));
        XPath xp = XPathFactory.newInstance().newXPath();
        xp.setNamespaceContext(new NamespaceContext() {
            public String getNamespaceURI(String prefix) {
                return prefix.equals("p") ? "urn:p" : prefix.equals("q") ? "urn:q" : null;
            }
            public String getPrefix(String uri) { return null; }
            public Iterator<String> getPrefixes(String uri) { return null; }
        });
        BufferedReader in = new BufferedReader(new FileReader(args[1]));
        StringBuilder out = new StringBuilder();
        for (String line; (line = in.readLine()) != null;) {
            char kind = line.charAt(0);
            String expr = line.substring(2);
            try {
                if (kind == 'N') {
                    NodeList nodes = (NodeList) xp.evaluate(expr, doc, XPathConstants.NODESET);
                    StringBuilder r = new StringBuilder();
                    for (int i = 0; i < nodes.getLength(); i++) {
                        if (i > 0) r.append(' ');
                        String p = path(nodes.item(i));
                        r.append(p.isEmpty() ? "/" : p);
                    }
                    out.append(r);
                } else if (kind == 'S') {
                    out.append((String) xp.evaluate(expr, doc, XPathConstants.STRING));
                } else if (kind == 'B') {
                    out.append(((Boolean) xp.evaluate(expr, doc, XPathConstants.BOOLEAN)) ? "true" : "false");
                } else {
                    double d = (Double) xp.evaluate(expr, doc, XPathConstants.NUMBER);
                    if (d == Math.rint(d) && !Double.isInfinite(d) && Math.abs(d) < 1e15)
                        out.append((long) d);
                    else
                        out.append("non-integer");
                }
            } catch (Exception e) {
                out.append("error");
            }
            out.append('\n');
        }
        System.out.print(out);
    }
}
