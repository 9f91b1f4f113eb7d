#!/usr/bin/env python3
"""Builds the C++ source of the generated application configuration from
config/app.json, config/permissions.json and config/capabilities/*.json,
resolving the capabilities into the allow-list of shell commands."""
import glob
import json
import os
import sys


def c_str(s):
    return json.dumps(s, ensure_ascii=False)


def resolve(catalogue, capabilities):
    allow = {}

    def expand(group, ident, seen):
        if (group, ident) in seen:
            return []
        seen.add((group, ident))
        entry = catalogue[group]
        if ident == "default":
            out = []
            for p in entry["default"]:
                g, i = split(p, group)
                out += expand(g, i, seen)
            return out
        if not ident.startswith("allow-"):
            sys.exit("gen_context: unknown permission %s:%s" % (group, ident))
        cmd = ident[len("allow-"):].replace("-", "_")
        if cmd not in entry["commands"]:
            sys.exit("gen_context: %s has no command %s" % (group, cmd))
        return [(group, cmd)]

    def split(p, ctx=None):
        # "core:window:allow-close" -> ("core:window", "allow-close");
        # "core:default" -> ("core", "default"); "allow-x" inside ctx.
        if p in catalogue:
            return p, "default"
        g, _, i = p.rpartition(":")
        if not g and ctx:
            return ctx, i
        if g not in catalogue:
            sys.exit("gen_context: unknown permission %s" % p)
        return g, i

    for cap in capabilities:
        for p in cap["permissions"]:
            g, i = split(p)
            for group, cmd in expand(g, i, set()):
                short = group[len("core:"):] if group.startswith("core:") else group
                key = "plugin:%s|%s" % (short, cmd)
                grants = allow.setdefault(key, [])
                grant = (tuple(cap["windows"]), bool(cap.get("local", True)))
                if grant not in grants:
                    grants.append(grant)
    return dict(sorted(allow.items(), key=lambda kv: kv[0].encode()))


def main():
    config_dir, out = sys.argv[1], sys.argv[2]
    app = json.load(open(os.path.join(config_dir, "app.json")))
    catalogue = json.load(open(os.path.join(config_dir, "permissions.json")))
    caps = [json.load(open(p)) for p in sorted(glob.glob(os.path.join(config_dir, "capabilities", "*.json")))]
    allow = resolve(catalogue, caps)

    w = []
    w.append("// Generated from config/; do not edit.")
    w.append('#include "shell/generated_context.h"\n')
    w.append("namespace qelvarn {\n")
    w.append("GeneratedContext build_generated_context(const EmbeddedAssetSet& assets) {")
    w.append("  GeneratedContext ctx;")
    w.append("  AppConfiguration& c = ctx.config;")
    w.append("  c.product_name = %s;" % c_str(app["productName"]))
    w.append("  c.version = %s;" % c_str(app["version"]))
    w.append("  c.identifier = %s;" % c_str(app["identifier"]))
    w.append("  c.package_name = %s;" % c_str(app["package"]["name"]))
    w.append("  c.authors = {%s};" % ", ".join(c_str(a) for a in app["package"]["authors"]))
    w.append("  c.description = %s;" % c_str(app["package"]["description"]))
    w.append("  c.dev_url = %s;" % c_str(app["build"]["devUrl"]))
    w.append("  c.frontend_dist = %s;" % c_str(app["build"]["frontendDist"]))
    for win in app["app"]["windows"]:
        w.append("  c.windows.push_back(WindowConfig{%s, %s, %s, %d, %d, %s, %s, %s});" % (
            c_str(win["label"]), c_str(win["url"]), c_str(win["title"]), win["width"], win["height"],
            str(win["resizable"]).lower(), str(win["decorations"]).lower(), str(win["transparent"]).lower()))
    w.append("  c.asset_protocol = %s;" % str(app["app"]["security"]["assetProtocol"]["enable"]).lower())
    w.append("  c.shell_open = %s;" % str(app["plugins"]["shell"]["open"]).lower())
    up = app["plugins"]["updater"]
    w.append("  c.updater.endpoints = {%s};" % ", ".join(c_str(e) for e in up["endpoints"]))
    w.append("  c.updater.pubkey = %s;" % c_str(up["pubkey"]))
    w.append("  c.updater.windows_install_mode = %s;" % c_str(up["windows"]["installMode"]))
    # The default window icon: 256 x 256 RGBA, every pixel fully transparent.
    w.append("  c.icon_width = 256;")
    w.append("  c.icon_height = 256;")
    w.append("  c.icon_rgba.assign(256u * 256u * 4u, 0);")
    w.append("  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allow;")
    for key, grants in allow.items():
        g = ", ".join("PermissionGrant{{%s}, %s}" % (", ".join(c_str(x) for x in wins), str(local).lower())
                      for wins, local in grants)
        w.append("  allow.emplace(%s, std::vector<PermissionGrant>{%s});" % (c_str(key), g))
    w.append("  ctx.permissions = PermissionSet(std::move(allow));")
    w.append("  ctx.assets = &assets;")
    w.append("  return ctx;")
    w.append("}\n")
    w.append("}  // namespace qelvarn")
    text = "\n".join(w) + "\n"
    if not os.path.exists(out) or open(out).read() != text:
        open(out, "w").write(text)
    print("gen_context: %d shell commands allowed" % len(allow), file=sys.stderr)


if __name__ == "__main__":
    main()
