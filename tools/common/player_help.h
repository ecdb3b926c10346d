// The tools' --help, for a player: the options in named groups, in the order given, each with
// the name of its value alone (what an option needs or excludes is checked and said when it is
// broken, not repeated on every line), an example, and lines that fit 80 columns. Header only:
// it needs CLI11, which only the tools' programs include.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace bowpad::tools {

class PlayerHelp : public CLI::Formatter {
  public:
    static constexpr size_t kWidth = 80;
    static constexpr size_t kNameColumn = 26;

    // groups: their names in the order shown; options of other groups follow. example: a
    // command line, and what it does.
    PlayerHelp(std::vector<std::string> groups, std::string example, std::string exampleDoes)
        : groups_(std::move(groups)),
          example_(std::move(example)),
          exampleDoes_(std::move(exampleDoes)) {}

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub)
            return make_expanded(app);
        std::ostringstream out;
        out << Wrap(app->get_description(), 0) << "\n";
        out << "Usage: " << (name.empty() ? app->get_name() : name) << " [OPTIONS]\n";
        if (!example_.empty())
            out << "Example:\n  " << example_ << "\n" << Wrap(exampleDoes_, 4);
        std::vector<std::string> order = groups_;
        for (const std::string& group : app->get_groups()) {
            bool listed = false;
            for (const std::string& known : order)
                listed = listed || known == group;
            if (!listed)
                order.push_back(group);
        }
        for (const std::string& group : order) {
            std::vector<const CLI::Option*> options = app->get_options(
                [&group](const CLI::Option* o) { return o->get_group() == group; });
            if (group.empty() || options.empty())
                continue;
            out << "\n" << group << ":\n";
            for (const CLI::Option* option : options)
                out << make_option(option, false);
        }
        const std::string footer = app->get_footer();
        if (!footer.empty())
            out << "\n" << footer;
        return out.str();
    }

    std::string make_option(const CLI::Option* option, bool positional) const override {
        std::string left = "  " + make_option_name(option, positional) + make_option_opts(option);
        std::string text = make_option_desc(option);
        if (left.size() + 1 > kNameColumn)
            return left + "\n" + Wrap(text, kNameColumn);
        std::string wrapped = Wrap(text, kNameColumn);
        return left + wrapped.substr(left.size());
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string type = option->get_type_name();
        if (type.empty() || option->get_type_size() == 0)
            return "";
        return " " + type + (option->get_expected_max() > 1 ? " ..." : "");
    }

    // text in lines of at most kWidth columns, broken between words, each indented by indent.
    static std::string Wrap(const std::string& text, size_t indent) {
        std::istringstream words(text);
        std::string word, line, out;
        const std::string margin(indent, ' ');
        while (words >> word) {
            if (!line.empty() && margin.size() + line.size() + 1 + word.size() > kWidth) {
                out += margin + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty())
            out += margin + line + "\n";
        return out;
    }

  private:
    std::vector<std::string> groups_;
    std::string example_;
    std::string exampleDoes_;
};

}  // namespace bowpad::tools
