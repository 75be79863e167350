#!/usr/bin/env python3
"""Checks that the program's layers depend only downward.

  check_layers.py targets --cmake CMAKE --source DIR --work DIR [--generator G]
      configures the project afresh in the work folder with --graphviz and
      checks the target graph: no cycle anywhere, and no layer target linking
      a layer that is not below it.
  check_layers.py graph FILE.dot
      the same check on a graph written before.
  check_layers.py includes SRC_DIR
      the same rule for the sources: no file includes a header of a layer
      that is not below its own, and no layer includes a library it must not know.
  check_layers.py selftest
      shows on made-up graphs and sources that each check fails where it must.

Exit status 0 when everything holds, 1 with one line per fault otherwise.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# Each layer and the layers below it, which are the only ones it may link or
# include. Settings, sound and ui know nothing of each other.
BELOW = {
    "common": set(),
    "game": {"common"},
    "settings": {"game", "common"},
    "sound": {"common"},
    "ui": {"game", "common"},
    "screens": {"ui", "settings", "game", "common"},
    "app": {"screens", "ui", "settings", "sound", "game", "common"},
    "program": {"app", "screens", "ui", "settings", "sound", "game", "common"},
}

# What a layer may take from a layer below when it needs only a part of it:
# the toolkit layer knows the game only for the message an element sends.
ONLY_HEADERS = {("ui", "game"): {"game/message.h"}}

# Libraries that a layer must not include, by the start of the header's name.
QT = ("Q", "qt", "Qt")
FFMPEG = ("libav", "libsw")
SDL = ("SDL",)
PULSE = ("pulse/",)
TOML = ("toml++",)
AUDIO = FFMPEG + SDL + PULSE
FORBIDDEN_SYSTEM_HEADERS = {
    "common": QT + AUDIO + TOML,
    "game": QT + AUDIO + TOML,
    "settings": QT + AUDIO,
    "sound": QT + TOML,
    "screens": QT + AUDIO + TOML,
    "ui": AUDIO + TOML,
}

# Targets of the project that belong to no layer: build settings and the
# Windows resources, and the icon drawing tool.
NOT_LAYERED = {"quorveen_warnings", "quorveen_resources", "make_icon"}


def layer_of_target(name):
    """The layer a target of ours belongs to, None for a target of elsewhere,
    "" for one of ours that no layer claims."""
    if name == "quorveen":
        return "program"
    if name in NOT_LAYERED:
        return None
    for layer in BELOW:
        if name == "quorveen_" + layer or name.startswith("quorveen_" + layer + "_"):
            return layer
    return "" if name.startswith("quorveen") else None


def read_graph(text):
    """Target names and links (from, to) of a graph written by cmake --graphviz."""
    names = {}
    links = []
    for line in text.splitlines():
        node = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"', line)
        if node:
            names[node.group(1)] = node.group(2)
            continue
        edge = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
        if edge:
            links.append((edge.group(1), edge.group(2)))
    return names, [(names[a], names[b]) for a, b in links if a in names and b in names]


def find_cycle(links):
    """One cycle as a list of names, first name repeated at the end, or None."""
    successors = {}
    for a, b in links:
        successors.setdefault(a, []).append(b)
        successors.setdefault(b, [])
    state = {name: 0 for name in successors}  # 0 unseen, 1 on the path, 2 done
    for start in sorted(successors):
        if state[start]:
            continue
        path = [start]
        pending = [iter(sorted(successors[start]))]
        state[start] = 1
        while pending:
            following = next(pending[-1], None)
            if following is None:
                state[path.pop()] = 2
                pending.pop()
            elif state[following] == 1:
                return path[path.index(following):] + [following]
            elif state[following] == 0:
                state[following] = 1
                path.append(following)
                pending.append(iter(sorted(successors[following])))
    return None


def graph_faults(text):
    names, links = read_graph(text)
    faults = []
    present = {layer_of_target(name) for name in names.values()}
    for layer in BELOW:
        if layer not in present:
            faults.append(f"no target of the {layer} layer in the graph: is it the project's?")
    cycle = find_cycle(links)
    if cycle:
        faults.append("cycle: " + " -> ".join(cycle))
    for name in sorted(set(names.values())):
        if layer_of_target(name) == "":
            faults.append(f"{name} belongs to no layer: name it quorveen_<layer>[_<part>]")
    for a, b in sorted(set(links)):
        from_layer, to_layer = layer_of_target(a), layer_of_target(b)
        if not from_layer or not to_layer or from_layer == to_layer:
            continue
        if to_layer not in BELOW[from_layer]:
            faults.append(f"{a} ({from_layer}) links {b} ({to_layer}), which is not below it")
    return faults


def layer_of_source(relative):
    parts = pathlib.PurePosixPath(relative).parts
    return parts[0] if len(parts) > 1 and parts[0] in BELOW else "program"


def source_faults(files):
    """files: (path relative to src, text) pairs."""
    faults = []
    for relative, text in files:
        own = layer_of_source(relative)
        for number, line in enumerate(text.splitlines(), 1):
            quoted = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if quoted:
                header = quoted.group(1)
                other = header.split("/")[0]
                if other not in BELOW or other == own:
                    continue
                if other not in BELOW[own]:
                    faults.append(f"{relative}:{number}: the {own} layer includes {header}, which is not below it")
                elif header not in ONLY_HEADERS.get((own, other), {header}):
                    allowed = ", ".join(sorted(ONLY_HEADERS[(own, other)]))
                    faults.append(f"{relative}:{number}: the {own} layer takes only {allowed} from {other}, "
                                  f"not {header}")
                continue
            system = re.match(r"\s*#\s*include\s+<([^>]+)>", line)
            if system and system.group(1).startswith(FORBIDDEN_SYSTEM_HEADERS.get(own, ())):
                faults.append(f"{relative}:{number}: the {own} layer includes <{system.group(1)}>")
    return faults


def sources_under(src):
    for path in sorted(src.rglob("*")):
        if path.suffix in {".h", ".cpp", ".in"} and path.is_file():
            yield path.relative_to(src).as_posix(), path.read_text(encoding="utf-8")


def report(faults):
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def configure_graph(cmake, source, work, generator):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    command = [cmake, "-S", source, "-B", str(work / "build"), "--graphviz=" + str(work / "targets.dot"),
               "-DQUORVEEN_BUILD_TESTS=OFF", "-DQUORVEEN_BUILD_BENCHMARKS=OFF"]
    if generator:
        command += ["-G", generator]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout)
        print("configuring for the target graph failed")
        return None
    return (work / "targets.dot").read_text(encoding="utf-8")


def selftest():
    def graph(*links):
        names = sorted({name for link in links for name in link})
        node = {name: f"node{i}" for i, name in enumerate(names)}
        lines = [f'    "{node[n]}" [ label = "{n}", shape = octagon ];' for n in names]
        lines += [f'    "{node[a]}" -> "{node[b]}" [ style = dotted ] // {a} -> {b}' for a, b in links]
        return "digraph \"quorveen\" {\n" + "\n".join(lines) + "\n}\n"

    sound = [
        ("quorveen", "quorveen_app"), ("quorveen_app", "quorveen_screens"), ("quorveen_app", "quorveen_sound"),
        ("quorveen_app", "Qt6::Widgets"), ("quorveen_screens", "quorveen_ui_data"),
        ("quorveen_screens", "quorveen_settings"), ("quorveen_ui", "quorveen_ui_data"),
        ("quorveen_ui", "Qt6::Widgets"), ("quorveen_ui_data", "quorveen_game"),
        ("quorveen_settings", "quorveen_game"), ("quorveen_sound", "quorveen_common"),
        ("quorveen_game", "quorveen_common"), ("quorveen_game", "quorveen_warnings"),
    ]
    graph_cases = [
        ("a sound graph", sound, []),
        ("the toolkit linking the screens", sound + [("quorveen_ui", "quorveen_screens")],
         ["quorveen_ui (ui) links quorveen_screens (screens), which is not below it"]),
        ("sound linking the game", sound + [("quorveen_sound", "quorveen_game")],
         ["quorveen_sound (sound) links quorveen_game (game), which is not below it"]),
        ("a cycle outside the layers", sound + [("Qt6::Widgets", "Qt6::Core"), ("Qt6::Core", "Qt6::Widgets")],
         ["cycle: Qt6::Core -> Qt6::Widgets -> Qt6::Core"]),
        ("a cycle inside a layer", sound + [("quorveen_ui_data", "quorveen_ui")],
         ["cycle: quorveen_ui_data -> quorveen_ui -> quorveen_ui_data"]),
        ("a target no layer claims", sound + [("quorveen_app", "quorveen_extras")],
         ["quorveen_extras belongs to no layer"]),
        ("a graph without the layers", [("make_icon", "Qt6::Gui")], ["no target of the common layer"]),
    ]
    source_cases = [
        ("sound sources", [("ui/renderer.h", '#include "game/message.h"\n#include "ui/palette.h"\n#include <QWidget>\n'),
                           ("main.cpp", '#include "app/runtime.h"\n'),
                           ("game/update.cpp", '#include "common/overloaded.h"\n#include <vector>\n')], []),
        ("the toolkit including the screens", [("ui/runtime.cpp", '#include "screens/theme.h"\n')],
         ["ui/runtime.cpp:1: the ui layer includes screens/theme.h, which is not below it"]),
        ("the toolkit reaching into the game", [("ui/runtime.h", '#include "game/app_state.h"\n')],
         ["ui/runtime.h:1: the ui layer takes only game/message.h from game, not game/app_state.h"]),
        ("sound including a message", [("sound/play_cue.h", '#include "game/message.h"\n')],
         ["sound/play_cue.h:1: the sound layer includes game/message.h, which is not below it"]),
        ("Qt in the screens", [("screens/view.cpp", "#include <QString>\n")],
         ["screens/view.cpp:1: the screens layer includes <QString>"]),
    ]
    failures = []
    for what, links, expected in graph_cases:
        faults = graph_faults(graph(*links))
        if [f for f in expected if not any(fault.startswith(f) for fault in faults)] or (not expected and faults):
            failures.append(f"graph, {what}: expected {expected}, got {faults}")
    for what, files, expected in source_cases:
        faults = source_faults(files)
        if faults != expected:
            failures.append(f"sources, {what}: expected {expected}, got {faults}")
    return report(failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    targets = commands.add_parser("targets")
    targets.add_argument("--cmake", default="cmake")
    targets.add_argument("--source", required=True)
    targets.add_argument("--work", default=None)
    targets.add_argument("--generator", default=None)
    commands.add_parser("graph").add_argument("dot")
    commands.add_parser("includes").add_argument("src")
    commands.add_parser("selftest")
    args = parser.parse_args()

    if args.command == "selftest":
        return selftest()
    if args.command == "graph":
        return report(graph_faults(pathlib.Path(args.dot).read_text(encoding="utf-8")))
    if args.command == "includes":
        return report(source_faults(sources_under(pathlib.Path(args.src))))
    work = args.work or tempfile.mkdtemp(prefix="quorveen-layers-")
    text = configure_graph(args.cmake, args.source, work, args.generator)
    if text is None:
        return 1
    return report(graph_faults(text))


if __name__ == "__main__":
    sys.exit(main())
