import '@fontsource/cinzel/600.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
// Symbols and emoji of the page's texts, cut from its sources at build time.
import 'virtual:glyph-fonts.css';
import './theme.css';
import { mount } from 'svelte';
import AppRoot from './components/AppRoot.svelte';
import { loadClientCacheRoot } from './lib/helpers.svelte';

void loadClientCacheRoot();

// The page's own splash stands in the target until the app replaces it with
// the same splash, drawn by the app.
const target = document.getElementById('app')!;
target.replaceChildren();
mount(AppRoot, { target });
