export function Welcome({ errorText, inert, onStart }: { errorText: string | null; inert: boolean; onStart: () => void }) {
  return (
    <main class="welcome" inert={inert}>
      <section class="card welcome-card">
        <p class="eyebrow">Welcome</p>
        <h1 class="welcome-title">Vellum Backup</h1>
        <p class="welcome-text">
          将 SSD 中的工作资料安全备份到本机 HDD。支持镜像与增量两种模式，仅同步变更文件，减少硬盘读写。
        </p>
        <ul class="welcome-list">
          <li>
            · <b>增量</b>：只复制新增与修改，不删除目标多余文件
          </li>
          <li>
            · <b>镜像</b>：完成后目标与源完全一致（含同步删除）
          </li>
          <li>· 支持多任务、桌面备份、定时提醒与托盘常驻</li>
        </ul>
        {errorText !== null && (
          <div class="alert" role="alert">
            {errorText}
          </div>
        )}
        <button type="button" class="btn primary wide" onClick={onStart}>
          开始创建第一条任务
        </button>
      </section>
    </main>
  );
}
