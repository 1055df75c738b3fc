/*
 * Builds the bash and zsh completion scripts and the roff manual page by walking the CLI11 parser
 * tree. tree_of uses collect to record, for each command path, its visible subcommands and long
 * options, and the set of options that take a value. It then adds the fixed word lists from
 * choices() and drops those options from the free-value list. Both completion writers emit a loop
 * that rebuilds the typed command path, a case on the previous word for option values, and a case
 * on the path for the words to offer. man_page writes the header sections, then recurses through
 * the subcommands, passing every piece of text through roff.
 */
#include "cli/shell_help.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <vector>

#include "store/codec.h"

namespace vellum::cli {

namespace {

// As installed and typed, whatever path started this process.
constexpr std::string_view kProgram = "vellum-backup";

// Values with a fixed set of words: the modes, and the settings' names
// (the keys of `settings`, in the order they are written).
std::vector<std::pair<std::string, std::string>> choices() {
  // The keys come from the default settings serialized to JSON and are joined by single spaces
  // into one string, which the scripts later split back into separate words.
  std::string keys;
  const Json settings = to_json(default_settings());
  for (const auto& [key, value] : settings.items()) keys += (keys.empty() ? "" : " ") + key;
  return {{"--mode", "incremental mirror"}, {"--completion", "bash zsh"}, {"settings", keys}};
}

// One entry per reachable command path, holding the words to offer once that path has been typed.
struct Command {
  std::string path;                // " task add": each name after a space; "" for the program itself
  std::vector<std::string> words;  // its subcommands and long options
};

// An option whose group is empty is treated as hidden and is left out of both the completion and
// the manual; subcommands follow the same rule.
bool shown(const CLI::Option* o) { return !o->get_group().empty(); }

// Walks depth first with the parent before its children, so out[0] is the program itself with path
// "". Options that expect at least one item go into value_options, a set, so a name shared by
// several commands appears once.
void collect(const CLI::App& app, const std::string& path, std::vector<Command>& out,
             std::set<std::string>& value_options) {
  Command command{path, {}};
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_group().empty()) continue;
    command.words.push_back(sub->get_name());
  }
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_positional() || !shown(o)) continue;
    for (const auto& name : o->get_lnames()) {
      command.words.push_back("--" + name);
      if (o->get_items_expected_max() > 0) value_options.insert("--" + name);
    }
  }
  out.push_back(std::move(command));
  // A second pass, so a command's own entry is pushed before any of its descendants; a hidden
  // subcommand's whole subtree is skipped.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!sub->get_group().empty()) collect(*sub, path + " " + sub->get_name(), out, value_options);
  }
}

// {"a", "b"} with "|" gives "a|b"; an empty list gives "".
std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += between;
    out += w;
  }
  return out;
}

struct Tree {
  std::vector<Command> commands;
  std::vector<std::string> value_options;  // taking a value with no fixed words
  // Pairs of an option or command name and its space-separated words.
  std::vector<std::pair<std::string, std::string>> fixed;
};

// An option that has fixed words, such as --mode, is kept out of value_options, so it is offered
// its words rather than file names.
Tree tree_of(const CLI::App& app) {
  Tree tree;
  std::set<std::string> value_options;
  collect(app, "", tree.commands, value_options);
  tree.fixed = choices();
  for (const auto& option : value_options) {
    if (std::ranges::none_of(tree.fixed, [&](const auto& f) { return f.first == option; })) {
      tree.value_options.push_back(option);
    }
  }
  // `settings` completes its keys after the command's own words.
  for (auto& command : tree.commands) {
    for (const auto& [name, words] : tree.fixed) {
      // Paths are a space followed by a name, so only entries named after a command, such as
      // "settings" with path " settings", match; the "--" entries never do.
      if (command.path == " " + name) command.words.push_back(words);
    }
  }
  return tree;
}

// The case patterns for the path-building loop, with the root entry left out. Because the loop
// extends the path only when the result equals one of these, option words and their values typed
// between command names do not change it.
std::vector<std::string> quoted_paths(const Tree& tree) {
  std::vector<std::string> paths;
  for (const auto& c : tree.commands) {
    if (!c.path.empty()) paths.push_back("\"" + c.path + "\"");
  }
  return paths;
}

// Roff text: backslashes, hyphens and a leading dot or quote made literal.
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    // "\&" stops roff from reading a line that starts with "." or "'" as a request, e.g. ".git" at
    // a line start becomes "\&.git".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// The description's first line without the program's name before it.
std::string summary_line(const std::string& description) {
  // Only the first ": " splits the line, e.g. "prog: backs up folders" gives "backs up folders"; a
  // line without one is kept whole.
  std::string line = description.substr(0, description.find('\n'));
  if (const auto colon = line.find(": "); colon != std::string::npos) line = line.substr(colon + 2);
  return line;
}

std::string option_name(const CLI::Option* o) {
  // Positionals and options with no long name fall back to the name CLI11 reports.
  if (o->get_positional() || o->get_lnames().empty()) return o->get_name();
  return "--" + o->get_lnames().front();
}

void man_options(const CLI::App& app, std::string& out) {
  for (const CLI::Option* o : app.get_options()) {
    if (!shown(o)) continue;
    out += ".TP\n.B " + roff(option_name(o));
    // A value-taking option is followed by its type name in italics; flags and positionals are
    // not.
    if (!o->get_positional() && o->get_items_expected_max() > 0) out += " \\fI" + roff(o->get_type_name()) + "\\fR";
    out += "\n" + roff(o->get_description()) + "\n";
  }
}

// Each heading is the full path without its leading space, e.g. "task add". The footer goes in
// no-fill mode so the example keeps its line breaks.
void man_commands(const CLI::App& app, const std::string& path, std::string& out) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_group().empty()) continue;
    const std::string name = path + " " + sub->get_name();
    out += ".SS \"" + roff(name.substr(1)) + "\"\n" + roff(sub->get_description()) + "\n";
    man_options(*sub, out);
    if (!sub->get_footer().empty()) out += ".PP\n.nf\n" + roff(sub->get_footer()) + "\n.fi\n";
    man_commands(*sub, name, out);
  }
}

}  // namespace

// Each completion starts from the previous word; if that is an option needing a value, the case
// returns before any command words are offered.
std::string bash_completion(const CLI::App& app) {
  const Tree tree = tree_of(app);
  std::string out = "# bash completion for " + std::string(kProgram) +
                    ", made from its own command line\n"
                    "_vellum_backup() {\n"
                    "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=\"\" i\n"
                    "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "    case \"$path ${COMP_WORDS[i]}\" in\n"
                    "      " +
                    joined(quoted_paths(tree), "|") +
                    ") path=\"$path ${COMP_WORDS[i]}\" ;;\n"
                    "    esac\n"
                    "  done\n"
                    "  case \"$prev\" in\n";
  // Only options get a case on the previous word; command names get their words through the path
  // case instead.
  for (const auto& [name, words] : tree.fixed) {
    if (name.starts_with("--"))
      out += "    " + name + ") COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\")); return ;;\n";
  }
  // Paths and names: left to the shell's own completion (-o default).
  out += "    " + joined(tree.value_options, "|") +
         ") COMPREPLY=(); return ;;\n  esac\n  local words=\"\"\n  case \"$path\" in\n";
  // The root entry's "" arm matches when no subcommand has been typed yet.
  for (const auto& c : tree.commands) out += "    \"" + c.path + "\") words=\"" + joined(c.words, " ") + "\" ;;\n";
  out +=
      "  esac\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -o default -F _vellum_backup " +
      std::string(kProgram) + "\n";
  return out;
}

// zsh's words array is 1-based, with words[1] the program, so the loop starts at 2. Value options
// complete file names with _files.
std::string zsh_completion(const CLI::App& app) {
  const Tree tree = tree_of(app);
  std::string out = "#compdef " + std::string(kProgram) + "\n# zsh completion for " + std::string(kProgram) +
                    ", made from its own command line\n"
                    "local path_=\"\" prev=${words[CURRENT-1]} i\n"
                    "local -a choices\n"
                    "for ((i = 2; i < CURRENT; i++)); do\n"
                    "  case \"$path_ ${words[i]}\" in\n"
                    "    (" +
                    joined(quoted_paths(tree), "|") +
                    ") path_=\"$path_ ${words[i]}\" ;;\n"
                    "  esac\n"
                    "done\n"
                    "case \"$prev\" in\n";
  for (const auto& [name, words] : tree.fixed) {
    if (name.starts_with("--")) out += "  (" + name + ") compadd -- " + words + "; return ;;\n";
  }
  out += "  (" + joined(tree.value_options, "|") + ") _files; return ;;\nesac\ncase \"$path_\" in\n";
  for (const auto& c : tree.commands) out += "  (\"" + c.path + "\") choices=(" + joined(c.words, " ") + ") ;;\n";
  out += "esac\ncompadd -- $choices\n";
  return out;
}

std::string man_page(const CLI::App& app, std::string_view version) {
  const std::string name(kProgram);
  std::string upper = name;
  // An ASCII-only upper-casing that does not depend on the locale, used for the .TH title.
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  std::string out = ".TH " + roff(upper) + " 1 \"\" \"" + roff(name) + " " + roff(version) +
                    "\" \"User Commands\"\n.SH NAME\n" + roff(name) + " \\- " +
                    roff(summary_line(app.get_description())) + "\n.SH SYNOPSIS\n.B " + roff(name) +
                    "\n[\\fIOPTIONS\\fR] [\\fICOMMAND\\fR [\\fIARGS\\fR]]\n"
                    ".SH DESCRIPTION\n" +
                    roff(app.get_description()) + "\n.SH OPTIONS\n";
  man_options(app, out);
  out += ".SH COMMANDS\n";
  man_commands(app, "", out);
  out +=
      ".SH FILES\nThe data folder holds config.json and the run logs in logs/: \"data\" beside the program "
      "when it can be written to, else \"Vellum Backup\" in $XDG_DATA_HOME (~/.local/share).\n"
      ".SH SEE ALSO\nThe command line and the commands before and after a run: docs/command-line.md and "
      "docs/hooks.md in the source.\n";
  return out;
}

}  // namespace vellum::cli
