// Test-only page: mounts one preset editor tab by itself so the browser
// tests can drive it. Built and served by e2e/editors.mjs only; the
// product's build never sees it.
import '@fontsource/cinzel/600.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import 'virtual:glyph-fonts.css';
import '../../src/theme.css';
import { mount } from 'svelte';
import Harness from './Harness.svelte';
import { loadClientCacheRoot } from '../../src/lib/helpers.svelte';

void loadClientCacheRoot();
mount(Harness, { target: document.getElementById('app')! });
