import '@fontsource/cinzel/600.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import './emoji.css';
import './theme.css';
import { mount } from 'svelte';
import AppRoot from './components/AppRoot.svelte';
import { loadClientCacheRoot } from './lib/helpers.svelte';

void loadClientCacheRoot();

mount(AppRoot, { target: document.getElementById('app')! });
