import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { glyphFonts } from './scripts/glyph-fonts.mjs';

const iconDir = fileURLToPath(new URL('./src/assets/icons/', import.meta.url));

// The class and race icons belong to the asset set whether or not the views
// built so far show them; identical files imported by a view are merged.
function embedIcons(): Plugin {
  return {
    name: 'qelvarn-embed-icons',
    apply: 'build',
    generateBundle() {
      for (const file of readdirSync(iconDir).filter((f) => f.endsWith('.png')).sort()) {
        this.emitFile({ type: 'asset', name: file, source: readFileSync(iconDir + file) });
      }
    },
  };
}

// The text fonts of the first screens (splash, sign-in, lobby) are fetched
// with the page rather than after the first layout has asked for them: the
// page's load waits for every font in use, and it is one round trip less.
// The other subsets and the glyph fonts still load only when shown.
const FIRST_SCREEN_FONTS = [/^assets\/cinzel-latin-(600|700)-normal-[\w-]+\.woff2$/, /^assets\/inter-latin-400-normal-[\w-]+\.woff2$/];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: 'qelvarn-preload-first-screen-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter((f) => FIRST_SCREEN_FONTS.some((re) => re.test(f))).sort();
        return files.map((f) => ({
          tag: 'link',
          attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${f}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The build output is embedded into the program as-is: one page, the app
// script, the on-demand updater script, one stylesheet, the font files and
// the icons, every file under /assets/ named "<stem>-<hash>.<ext>".
export default defineConfig({
  plugins: [svelte(), embedIcons(), glyphFonts(), preloadFirstScreenFonts()],
  base: '/',
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset becomes a file of its own: no data: URLs, so the page works
    // under a script/style policy and the set keeps its fixed shape.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    sourcemap: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          (info.names[0] ?? '').endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    // A guard against a test that hangs, not a speed limit: the suite runs
    // beside the other suites, and a test that takes a second alone can take
    // several on a loaded machine.
    testTimeout: 30_000,
  },
});
