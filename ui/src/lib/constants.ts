// Values shared by several views and by the native side, each defined once.
import appConfig from '../../../config/app.json';

/** The program's version: the one the application configuration declares
 *  (the native side and the updater read the same file). */
export const APP_VERSION: string = appConfig.version;

/** The built-in orchestrator address; the native side's default is the same
 *  text (a unit test compares the two). */
export const DEFAULT_ORCHESTRATOR_URL = 'https://orch.qelvarn.cloud';

/** The label of the page's window; the program has exactly one. */
export const WINDOW_LABEL: string = appConfig.app.windows[0].label;

/** Outside service of the game icon pictures (medium size, by slug). */
export const GAME_ICON_BASE = 'https://wow.zamimg.com/images/wow/icons/medium/';

/** Host shown under a missing "tbc" client: where its archive comes from. */
export const TBC_SOURCE_HOST = 'archive.example.org';

/** The lobby asks for the room list this often while it is shown. */
export const ROOM_POLL_MS = 5_000;

/** Raid templates of an expansion are asked for again only after this long. */
export const RAID_TEMPLATE_TTL_MS = 60_000;

/** Seconds counted down between "✓ Prêt" and the ready request. */
export const READY_COUNTDOWN_S = 3;

/** Boot time assumed while the orchestrator's estimate rests on too few boots. */
export const DEFAULT_BOOT_SECONDS = 30;
export const MIN_BOOT_SAMPLES = 3;
