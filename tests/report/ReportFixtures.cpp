/*
 * Lets the report tests run other programs and judge what they wrote. RunProgram sends a child's
 * output to two files in a scratch folder and returns their contents once the child has ended.
 * StubTool writes a shell script and pairs it with a template and a schema path in the same
 * folder, neither of which it creates. SchemaErrors works in memory through libxml2 and reports a
 * problem as text, so an empty string is its only sign of success.
 */
#include "ReportFixtures.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reportfx {

// args[0] must be a path, because posix_spawn does not search PATH. The output goes to files
// rather than pipes, so a child that writes a lot can't block while the parent waits. The file
// names are fixed: two runs at once need different scratch folders.
ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& scratchDir) {
    ProcessResult result;
    const std::string errPath = scratchDir + "/.stderr", outPath = scratchDir + "/.stdout";
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the child can't be started, the result keeps exit code -1 and empty texts.
    if (rc != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.err = ReadFile(errPath);
    result.out = ReadFile(outPath);
    unlink(errPath.c_str());
    unlink(outPath.c_str());
    return result;
}

ReportToolFiles StubTool(const TempDir& dir, const std::string& body) {
    const std::string tool = dir.file("tool.sh");
    WriteFile(tool, "#!/bin/sh\n" + body + "\n");
    chmod(tool.c_str(), 0755);
    return {tool, dir.file("korareport.mrt"), dir.file("koradata.xsd")};
}

namespace {
void firstError(void* ctx, xmlError* error) {
    // libxml2 calls this for each problem it meets; the check on out keeps the first message.
    auto* out = static_cast<std::string*>(ctx);
    if (out->empty() && error && error->message) out->assign(error->message);
}
} // namespace

std::string SchemaErrors(const std::string& xmlBytes, const std::string& schemaPath) {
    std::string error;
    xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(schemaPath.c_str());
    xmlSchema* schema = parser ? xmlSchemaParse(parser) : nullptr;
    if (parser) xmlSchemaFreeParserCtxt(parser);
    // An unusable schema is returned as an error, so it can't pass for a valid document.
    if (!schema) return "schema " + schemaPath + " can't be loaded";
    xmlDoc* doc = xmlReadMemory(xmlBytes.data(), int(xmlBytes.size()), "report.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        error = std::string("not well-formed: ") + (e && e->message ? e->message : "");
    } else {
        xmlSchemaValidCtxt* v = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(v, firstError, &error);
        // A non-zero result covers both an invalid document and an internal failure. The fallback
        // text keeps either from looking valid when no message arrived.
        if (xmlSchemaValidateDoc(v, doc) != 0 && error.empty()) error = "invalid";
        xmlSchemaFreeValidCtxt(v);
        xmlFreeDoc(doc);
    }
    xmlSchemaFree(schema);
    return error;
}

} // namespace reportfx
