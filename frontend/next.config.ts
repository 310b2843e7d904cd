/*
 * The desktop program embeds the static export in `out/` and serves it from its own origin, so the build must
 * produce plain files only: `output: "export"` writes one HTML page and one ".txt" route payload per route,
 * without `trailingSlash` a route is a file ("/apps.html") rather than a folder, and images stay unoptimised
 * because there is no image server behind the web view. The program hashes every inline script for its
 * security policy, so the export must come out byte-identical from the same sources, wherever they are checked
 * out: the build id is a constant, and the browser modules whose webpack identity holds the checkout's absolute
 * path get ids that leave the path out (see below). The build never touches the network: fonts come from an
 * npm package, telemetry is switched off through NEXT_TELEMETRY_DISABLED in the npm scripts, and linting is
 * left out of the build (`npm run lint` runs it, and the test script runs that).
 */
import { createHash } from "node:crypto";
import type { NextConfig } from "next";
import { PHASE_DEVELOPMENT_SERVER } from "next/constants";

// Just the parts of webpack's compiler that the plugin below touches (Next types them all as `any`).
type Module = { identifier(): string; resource?: string };
type Chunk = { files: Iterable<string> };
type Compilation = {
  chunks: Iterable<Chunk>;
  chunkGraph: {
    getModuleId(module: Module): string | number | null;
    setModuleId(module: Module, id: number): void;
    getChunkModulesIterable(chunk: Chunk): Iterable<Module>;
  };
  hooks: {
    afterOptimizeModuleIds: { tap(name: string, fn: (modules: Iterable<Module>) => void): void };
    processAssets: { tap(options: { name: string; stage: number }, fn: () => void): void };
  };
  getAsset(name: string): { source: unknown } | undefined;
  updateAsset(name: string, source: unknown, info?: { minimized: boolean }): void;
};
type Sources = { ConcatSource: new (...parts: unknown[]) => unknown };
type Compiler = {
  context: string;
  hooks: { compilation: { tap(name: string, fn: (compilation: Compilation) => void): void } };
};

/**
 * Webpack's default module ids hash each module's identity, and Next's client entry modules carry the absolute
 * paths of their components URL-encoded in a loader query, which webpack does not make relative. Those few
 * modules are renumbered here from their identity with the project folder taken out, so that a checkout in
 * another folder builds the same files.
 */
class PathIndependentModuleIds {
  apply(compiler: Compiler) {
    const root = [encodeURIComponent(compiler.context), compiler.context];
    const relative = (identity: string) => root.reduce((text, path) => text.split(path).join(""), identity);
    compiler.hooks.compilation.tap("PathIndependentModuleIds", (compilation) => {
      compilation.hooks.afterOptimizeModuleIds.tap("PathIndependentModuleIds", (modules) => {
        const { chunkGraph } = compilation;
        const taken = new Set<string | number>();
        const renumber: { key: string; entry: Module }[] = [];
        for (const entry of modules) {
          const id = chunkGraph.getModuleId(entry);
          if (id === null) continue;
          if (entry.identifier().includes(root[0])) {
            renumber.push({ key: relative(entry.identifier()), entry });
          } else {
            taken.add(id);
          }
        }
        // sorted, so that collisions are settled the same way on every build
        renumber.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
        for (const { key, entry } of renumber) {
          let id: number;
          let salt = 0;
          do {
            id = createHash("sha256").update(`${key}#${salt++}`).digest().readUInt32BE(0) % 100_000;
          } while (taken.has(id));
          taken.add(id);
          chunkGraph.setModuleId(entry, id);
        }
      });
    });
  }
}

/**
 * The minifier breaks the calendar library (its agenda list renders no events once minified), so the chunk holding
 * it is marked as minimized already, which Next's minifier skips. Only the calendar page loads it.
 */
class KeepCalendarUnminified {
  apply(compiler: Compiler & { webpack: { Compilation: { PROCESS_ASSETS_STAGE_OPTIMIZE_SIZE: number } } }) {
    const stage = compiler.webpack.Compilation.PROCESS_ASSETS_STAGE_OPTIMIZE_SIZE - 1;
    const calendar = /[\\/]node_modules[\\/]@event-calendar[\\/]core[\\/]/;
    compiler.hooks.compilation.tap("KeepCalendarUnminified", (compilation) => {
      compilation.hooks.processAssets.tap({ name: "KeepCalendarUnminified", stage }, () => {
        for (const chunk of compilation.chunks) {
          const modules = [...compilation.chunkGraph.getChunkModulesIterable(chunk)];
          if (!modules.some((module) => calendar.test(module.resource ?? ""))) continue;
          for (const file of chunk.files) {
            const asset = compilation.getAsset(file);
            if (asset && file.endsWith(".js")) compilation.updateAsset(file, asset.source, { minimized: true });
          }
        }
      });
    });
  }
}

/**
 * V8 compiles a function when it is first called, on the page's main thread: with no compiled code kept from an
 * earlier visit, that compiling took most of a page's start-up. A script that begins with this comment (Chromium's
 * explicit compile hint; other engines read a comment) has all its functions compiled while it downloads, on a
 * background thread. Every chunk gets it: a page calls most of what it loads as it starts, and a library loaded later
 * (the charts, an export's writer) is loaded to be run at once. Added after the minifier, which drops comments, and
 * before the content hashes of the file names are worked out.
 */
class CompileOnLoad {
  apply(compiler: Compiler & { webpack: { Compilation: { PROCESS_ASSETS_STAGE_OPTIMIZE_SIZE: number }; sources: Sources } }) {
    const stage = compiler.webpack.Compilation.PROCESS_ASSETS_STAGE_OPTIMIZE_SIZE + 1;
    const { ConcatSource } = compiler.webpack.sources;
    compiler.hooks.compilation.tap("CompileOnLoad", (compilation) => {
      compilation.hooks.processAssets.tap({ name: "CompileOnLoad", stage }, () => {
        for (const chunk of compilation.chunks) {
          for (const file of chunk.files) {
            const asset = compilation.getAsset(file);
            if (asset && file.endsWith(".js")) {
              compilation.updateAsset(file, new ConcatSource("//# allFunctionsCalledOnLoad\n", asset.source));
            }
          }
        }
      });
    });
  }
}

/*
 * The hosted service's address is built into the pages as a default: the program serves each page with its
 * run-time settings (see src/lib/runtime.ts), which take precedence. The program's CMake build hands it over as
 * MORVANE_HOSTED_URL; NEXT_PUBLIC_HOSTED_URL set directly wins. A development server without either talks to
 * the local stand-in of the service. There is no built-in production address: a build without one leaves the
 * setting out and the client reports it when used. The public key comes only from NEXT_PUBLIC_HOSTED_ANON_KEY.
 */
function hostedUrl(phase: string): string | undefined {
  const given = process.env.NEXT_PUBLIC_HOSTED_URL || process.env.MORVANE_HOSTED_URL;
  return given || (phase === PHASE_DEVELOPMENT_SERVER ? "http://127.0.0.1:54321" : undefined);
}

const nextConfig = (phase: string): NextConfig => {
  const url = hostedUrl(phase);
  return {
    output: "export",
    trailingSlash: false,
    images: { unoptimized: true },
    generateBuildId: async () => "morvanehub",
    env: url ? { NEXT_PUBLIC_HOSTED_URL: url } : {},
    eslint: { ignoreDuringBuilds: true },
    webpack: (config, { isServer, webpack }) => {
      if (!isServer) {
        config.plugins.push(new PathIndependentModuleIds(), new KeepCalendarUnminified(), new CompileOnLoad());
        // The presentation writer loads Node's "node:fs" and "node:https" only when it runs under Node; webpack
        // refuses the "node:" scheme, so the prefix goes and the package's browser field maps the bare names to
        // nothing.
        config.plugins.push(
          new webpack.NormalModuleReplacementPlugin(/^node:/, (resource: { request: string }) => {
            resource.request = resource.request.replace(/^node:/, "");
          }),
        );
      }
      return config;
    },
  };
};

export default nextConfig;
