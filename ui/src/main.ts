// The page's entry: small, so that the first question to the native side is
// on its way and the splash (drawn by the page itself) is on screen before
// the app's script has arrived.
import { askFirstQuestions } from './lib/firstCalls';

askFirstQuestions();
void import('./app');
